#include "platform/instanceguard.h"

#include <windows.h>

namespace platform {

// The guard is a named mutex that nobody ever waits on: CreateMutexW either makes it or, when it
// exists already, opens it and says so through ERROR_ALREADY_EXISTS.
InstanceGuard createInstanceGuard(const QString &name)
{
    InstanceGuard guard;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    const DWORD error = GetLastError();
    if (mutex == nullptr) {
        guard.errorCode = error;
        return guard;
    }
    guard.handle = reinterpret_cast<quintptr>(mutex);
    guard.state = error == ERROR_ALREADY_EXISTS ? InstanceGuard::State::AlreadyExists
                                                : InstanceGuard::State::Created;
    return guard;
}

void closeInstanceGuard(const InstanceGuard &guard)
{
    if (guard.state != InstanceGuard::State::Failed)
        CloseHandle(reinterpret_cast<HANDLE>(guard.handle));
}

}  // namespace platform
