#include "platform/threadpriority.h"

#include <linux/ioprio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool lowerCurrentThreadToBackground()
{
    // On Linux nice and I/O priority belong to each thread, so naming the thread id changes this
    // thread only, not the other threads of the process.
    const pid_t thread = pid_t(::syscall(SYS_gettid));
    const bool niced = ::setpriority(PRIO_PROCESS, id_t(thread), 19) == 0;
    // ioprio_set, which glibc does not wrap: IOPRIO_WHO_PROCESS with a thread id names that one
    // thread, and the idle class is served only when no other I/O wants the disk.
    const bool ioIdle = ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, thread,
                                  IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0)) == 0;
    return niced && ioIdle;
}

}  // namespace platform
