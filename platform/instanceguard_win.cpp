#include "platform/instanceguard.h"

#include <windows.h>

namespace platform {

InstanceGuard::State guardStateOf(bool haveHandle, quint32 error)
{
    if (haveHandle)
        return error == ERROR_ALREADY_EXISTS ? InstanceGuard::State::AlreadyExists : InstanceGuard::State::Created;
    // The mutex exists, but its creator (another user, an elevated run, a service) gave it a
    // security descriptor that keeps this process from opening it: it is running all the same.
    return error == ERROR_ACCESS_DENIED ? InstanceGuard::State::AlreadyExists : InstanceGuard::State::Failed;
}

// The guard is a named mutex that nobody ever waits on: CreateMutexW either makes it or, when it
// exists already, opens it and says so through ERROR_ALREADY_EXISTS.
InstanceGuard createInstanceGuard(const QString &name)
{
    InstanceGuard guard;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    const DWORD error = GetLastError();
    guard.state = guardStateOf(mutex != nullptr, error);
    guard.handle = reinterpret_cast<quintptr>(mutex);
    if (guard.state == InstanceGuard::State::Failed)
        guard.errorCode = error;
    return guard;
}

void closeInstanceGuard(const InstanceGuard &guard)
{
    if (guard.handle)
        CloseHandle(reinterpret_cast<HANDLE>(guard.handle));
}

}  // namespace platform
