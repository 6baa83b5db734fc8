#include "platform/threadpriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The ioprio_set ABI (linux/ioprio.h), which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1;  // with a thread id: that one thread
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;   // served only when no other I/O wants the disk

}  // namespace

bool lowerCurrentThreadToBackground()
{
    // On Linux nice and I/O priority belong to each thread, so naming the thread id changes this
    // thread only and leaves the main thread at its own priority.
    const pid_t thread = pid_t(::syscall(SYS_gettid));
    const bool niced = ::setpriority(PRIO_PROCESS, id_t(thread), 19) == 0;
    const bool ioIdle = ::syscall(SYS_ioprio_set, kIoprioWhoProcess, thread,
                                  kIoprioClassIdle << kIoprioClassShift) == 0;
    return niced && ioIdle;
}

}  // namespace platform
