#include "platform/instanceguard.h"

#include <QtTest>

#ifdef Q_OS_LINUX
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using platform::InstanceGuard;

class tst_InstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void secondCreationSeesTheFirst();
#ifdef Q_OS_LINUX
    void nameLength_data();
    void nameLength();
    void noDescriptorLeft();
    void holderIsNamed();
#endif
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

#ifdef Q_OS_LINUX
// A name of this test's own, so that a real run elsewhere on the machine is not disturbed.
static QString testGuardName()
{
    return QStringLiteral("Global\\KestrinGuardTest_%1_").arg(QCoreApplication::applicationPid());
}

// The name goes into a socket address after a leading NUL byte, as UTF-8: 107 bytes fit, and a
// longer name is refused with ENAMETOOLONG, whatever number of characters it has.
void tst_InstanceGuard::nameLength_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");
    QTest::addColumn<quint32>("error");

    const QString prefix = testGuardName();
    const int twoByte = (108 - prefix.size() + 1) / 2;  // 108 bytes in fewer than 107 characters
    QTest::newRow("107 bytes") << prefix + QString(107 - prefix.size(), QLatin1Char('x'))
                               << int(InstanceGuard::State::Created) << 0u;
    QTest::newRow("108 bytes") << prefix + QString(108 - prefix.size(), QLatin1Char('x'))
                               << int(InstanceGuard::State::Failed) << quint32(ENAMETOOLONG);
    QTest::newRow("fewer characters, more bytes") << prefix + QString(twoByte, QChar(0xe9))
                                                  << int(InstanceGuard::State::Failed) << quint32(ENAMETOOLONG);
}

void tst_InstanceGuard::nameLength()
{
    QFETCH(QString, name);
    QFETCH(int, state);
    QFETCH(quint32, error);

    const InstanceGuard guard = platform::createInstanceGuard(name);
    QCOMPARE(int(guard.state), state);
    QCOMPARE(guard.errorCode, error);
    if (guard.state == InstanceGuard::State::Created) {
        // A guard in full: a second creation sees it.
        const InstanceGuard second = platform::createInstanceGuard(name);
        QCOMPARE(int(second.state), int(InstanceGuard::State::AlreadyExists));
        platform::closeInstanceGuard(second);
    }
    platform::closeInstanceGuard(guard);
}

// No descriptor left for the guard: Failed with the system's code, and once one is free again
// the guard is created as usual.
void tst_InstanceGuard::noDescriptorLeft()
{
    const QString name = testGuardName();
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit lowered{std::min<rlim_t>(64, limit.rlim_max), limit.rlim_max};
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    QVector<int> taken;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        taken.append(fd);
    const int openError = errno;
    const InstanceGuard guard = platform::createInstanceGuard(name);
    for (int fd : qAsConst(taken))
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    QCOMPARE(openError, EMFILE);
    QCOMPARE(int(guard.state), int(InstanceGuard::State::Failed));
    QCOMPARE(guard.errorCode, quint32(EMFILE));
    const InstanceGuard again = platform::createInstanceGuard(name);
    QCOMPARE(int(again.state), int(InstanceGuard::State::Created));
    platform::closeInstanceGuard(again);
}

// Whoever meets the guard is told who holds it: here this very process, its user and its
// command line.
void tst_InstanceGuard::holderIsNamed()
{
    const QString name = testGuardName();
    const InstanceGuard first = platform::createInstanceGuard(name);
    QCOMPARE(int(first.state), int(InstanceGuard::State::Created));
    QVERIFY(first.holder.isEmpty());
    const InstanceGuard second = platform::createInstanceGuard(name);
    platform::closeInstanceGuard(second);
    platform::closeInstanceGuard(first);

    const passwd *user = ::getpwuid(::geteuid());
    QVERIFY(user);
    QCOMPARE(int(second.state), int(InstanceGuard::State::AlreadyExists));
    QCOMPARE(second.holder, QStringLiteral("pid %1, user %2: %3")
                                .arg(QCoreApplication::applicationPid())
                                .arg(QString::fromLocal8Bit(user->pw_name), QCoreApplication::arguments().join(QLatin1Char(' '))));
}
#endif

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
