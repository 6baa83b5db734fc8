#include "platform/instanceguard.h"

#include <QtTest>

using platform::InstanceGuard;

class tst_InstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void secondCreationSeesTheFirst();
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

QTEST_GUILESS_MAIN(tst_InstanceGuard)
#include "tst_instanceguard.moc"
