/*
 * Lowers a worker thread to background priority and checks that its nice value and I/O class
 * change while the main thread's, read before and after, do not.
 */
#include "platform/threadpriority.h"

#include <QtTest>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

struct ThreadPriority {
    int nice;
    int ioClass;
};

static ThreadPriority priorityOf(pid_t thread)
{
    errno = 0;
    // Linux keeps the nice value per thread, so a thread id here reads that thread alone.
    const int nice = ::getpriority(PRIO_PROCESS, id_t(thread));
    const long ioprio = ::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, thread);
    // The class sits above the 13 bits of priority data: 24576 >> 13 gives 3.
    return {nice, int(ioprio >> 13)};
}

class tst_ThreadPriority : public QObject
{
    Q_OBJECT

private slots:
    void lowersOnlyTheCallingThread();
};

void tst_ThreadPriority::lowersOnlyTheCallingThread()
{
    const pid_t mainThread = pid_t(::syscall(SYS_gettid));
    const ThreadPriority before = priorityOf(mainThread);

    bool lowered = false;
    ThreadPriority worker{};
    QScopedPointer<QThread> thread(QThread::create([&] {
        lowered = platform::lowerCurrentThreadToBackground();
        // Read inside the worker, since its thread id is no longer valid once it ends.
        worker = priorityOf(pid_t(::syscall(SYS_gettid)));
    }));
    thread->start();
    QVERIFY(thread->wait(10000));

    QVERIFY(lowered);
    QCOMPARE(worker.nice, 19);
    QCOMPARE(worker.ioClass, 3);  // idle

    const ThreadPriority after = priorityOf(mainThread);
    QCOMPARE(after.nice, before.nice);
    QCOMPARE(after.ioClass, before.ioClass);
}

QTEST_GUILESS_MAIN(tst_ThreadPriority)
#include "tst_threadpriority.moc"
