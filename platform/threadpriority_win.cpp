#include "platform/threadpriority.h"

namespace platform {

bool lowerCurrentThreadToBackground()
{
    // The caller's QThread::setPriority(QThread::LowestPriority) is SetThreadPriority with
    // THREAD_PRIORITY_LOWEST here; adding anything would change what the program asks of Windows.
    return true;
}

}  // namespace platform
