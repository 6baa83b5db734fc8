#include "platform/threadpriority.h"

#include <windows.h>

namespace platform {

bool lowerCurrentThreadToBackground()
{
    // QThread::LowestPriority sets the processor priority only; background mode also lowers the
    // thread's I/O and memory priority, and can only be entered by the thread itself.
    // Entering it twice fails (ERROR_THREAD_MODE_ALREADY_BACKGROUND, 400) and changes nothing.
    return SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) || GetLastError() == 400;
}

}  // namespace platform
