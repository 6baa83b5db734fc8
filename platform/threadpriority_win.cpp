#include "platform/threadpriority.h"

#include <windows.h>

namespace platform {

namespace {

// What SetThreadPriority answers for a thread that is in background mode already.
const DWORD kAlreadyBackground = 400;  // ERROR_THREAD_MODE_ALREADY_BACKGROUND

}  // namespace

bool lowerCurrentThreadToBackground()
{
    // QThread::LowestPriority sets the processor priority only; background mode also lowers the
    // thread's I/O and memory priority, and can only be entered by the thread itself. Entering
    // it twice fails and changes nothing: the thread is where it was asked to be. Any other
    // failure leaves it at the priority it had, and says so.
    if (SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN))
        return true;
    return GetLastError() == kAlreadyBackground;
}

}  // namespace platform
