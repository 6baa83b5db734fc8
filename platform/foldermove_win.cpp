#include "platform/foldermove.h"

#include <windows.h>

namespace platform {

bool moveFolder(const QString &from, const QString &to, quint32 *errorCode)
{
    // Without MOVEFILE_* flags MoveFileW neither replaces an existing destination nor copies a
    // folder to another volume.
    if (MoveFileW(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16())))
        return true;
    *errorCode = GetLastError();
    return false;
}

}  // namespace platform
