#include "platform/instanceguard.h"

#include <QtTest>

using platform::InstanceGuard;

class tst_InstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void secondCreationSeesTheFirst();
#ifdef Q_OS_WIN
    void windowsAnswers_data();
    void windowsAnswers();
#endif
};

void tst_InstanceGuard::secondCreationSeesTheFirst()
{
    // A name of this test's own, so that a real run elsewhere on the machine is not disturbed.
    const QString name = QStringLiteral("Global\\KestrinGuardTest_%1").arg(QCoreApplication::applicationPid());

    const InstanceGuard first = platform::createInstanceGuard(name);
    QCOMPARE(int(first.state), int(InstanceGuard::State::Created));

    const InstanceGuard second = platform::createInstanceGuard(name);
    QCOMPARE(int(second.state), int(InstanceGuard::State::AlreadyExists));
    platform::closeInstanceGuard(second);

    // Closing the second handle does not end the guard; closing the holder's does.
    const InstanceGuard third = platform::createInstanceGuard(name);
    QCOMPARE(int(third.state), int(InstanceGuard::State::AlreadyExists));
    platform::closeInstanceGuard(third);

    platform::closeInstanceGuard(first);
    const InstanceGuard again = platform::createInstanceGuard(name);
    QCOMPARE(int(again.state), int(InstanceGuard::State::Created));
    platform::closeInstanceGuard(again);
}

#ifdef Q_OS_WIN
#include <windows.h>

// wine keeps no security descriptors on named objects, so a mutex that another user made and
// this one may not open cannot be made here; the reading of CreateMutexW's answer is tried
// instead.
void tst_InstanceGuard::windowsAnswers_data()
{
    QTest::addColumn<bool>("haveHandle");
    QTest::addColumn<quint32>("error");
    QTest::addColumn<int>("state");

    QTest::newRow("made") << true << quint32(ERROR_SUCCESS) << int(InstanceGuard::State::Created);
    QTest::newRow("opened, it existed") << true << quint32(ERROR_ALREADY_EXISTS) << int(InstanceGuard::State::AlreadyExists);
    QTest::newRow("another user's, no access") << false << quint32(ERROR_ACCESS_DENIED) << int(InstanceGuard::State::AlreadyExists);
    QTest::newRow("a name of another kind") << false << quint32(ERROR_INVALID_HANDLE) << int(InstanceGuard::State::Failed);
    QTest::newRow("out of resources") << false << quint32(ERROR_NOT_ENOUGH_MEMORY) << int(InstanceGuard::State::Failed);
}

void tst_InstanceGuard::windowsAnswers()
{
    QFETCH(bool, haveHandle);
    QFETCH(quint32, error);
    QFETCH(int, state);
    QCOMPARE(int(platform::guardStateOf(haveHandle, error)), state);
}
#endif

QTEST_GUILESS_MAIN(tst_InstanceGuard)
#include "tst_instanceguard.moc"
