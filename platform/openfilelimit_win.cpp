#include "platform/openfilelimit.h"

namespace platform {

int raiseOpenFileLimit()
{
    // Windows has no small per-process limit on open handles (only the ~16 million a process's
    // handle table can hold), so there is nothing to raise.
    return 16 * 1024 * 1024;
}

}  // namespace platform
