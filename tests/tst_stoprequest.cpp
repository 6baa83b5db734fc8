#include "platform/stoprequest.h"

#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// The stop asked from outside, in a child process each time, since a handler once installed and a
// signal once taken stay with the process: the first signal only sets the flag, a second one ends
// the process by its default action, and a signal the caller ignored stays ignored.
class tst_StopRequest : public QObject
{
    Q_OBJECT

private slots:
    void firstSignalAsksSecondEnds_data();
    void firstSignalAsksSecondEnds();
    void ignoredHangupStaysIgnored();
};

// Runs `child` in a forked process; returns its wait status.
template <typename Child>
static int inChild(Child child)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(child());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

void tst_StopRequest::firstSignalAsksSecondEnds_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("name");

    QTest::newRow("SIGTERM twice") << int(SIGTERM) << int(SIGTERM) << 143 << QStringLiteral("SIGTERM");
    QTest::newRow("SIGINT, then SIGTERM") << int(SIGINT) << int(SIGTERM) << 130 << QStringLiteral("SIGINT");
    QTest::newRow("SIGHUP, then SIGINT") << int(SIGHUP) << int(SIGINT) << 129 << QStringLiteral("SIGHUP");
}

void tst_StopRequest::firstSignalAsksSecondEnds()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, status);
    QFETCH(QString, name);
    // 10: no stop before the first signal; 11: none after it; 12: the wrong status or name;
    // 0: lived through the second. A repeat of the first at once must not end it.
    const int waited = inChild([&] {
        platform::installStopHandlers();
        if (platform::stopRequested() || platform::stopStatus() != 0)
            return 10;
        std::raise(first);
        if (!platform::stopRequested())
            return 11;
        if (platform::stopStatus() != status || platform::stopName() != name)
            return 12;
        // The same signal again at once is the same request (timeout sends it twice).
        std::raise(first);
        if (platform::stopStatus() != status)
            return 13;
        ::usleep(250 * 1000);
        std::raise(second);
        return 0;
    });
    QVERIFY2(WIFSIGNALED(waited), qPrintable(QStringLiteral("exited with %1").arg(WEXITSTATUS(waited))));
    QCOMPARE(WTERMSIG(waited), second);
}

// Started with SIGHUP ignored (nohup), the run keeps it so.
void tst_StopRequest::ignoredHangupStaysIgnored()
{
    const int waited = inChild([] {
        std::signal(SIGHUP, SIG_IGN);
        platform::installStopHandlers();
        std::raise(SIGHUP);
        return platform::stopRequested() ? 1 : 0;
    });
    QVERIFY(WIFEXITED(waited));
    QCOMPARE(WEXITSTATUS(waited), 0);
}

QTEST_GUILESS_MAIN(tst_StopRequest)
#include "tst_stoprequest.moc"
