#include "platform/instanceguard.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace platform {

InstanceGuard::State guardStateOf(bool haveHandle, quint32 error)
{
    if (haveHandle)
        return error == ERROR_ALREADY_EXISTS ? InstanceGuard::State::AlreadyExists : InstanceGuard::State::Created;
    // The mutex exists, but its owner (another user, an elevated run, a service) gave it a
    // security descriptor that keeps this process from opening it: it is held, by someone whose
    // account cannot be read through a handle this process does not get.
    return error == ERROR_ACCESS_DENIED ? InstanceGuard::State::AlreadyExists : InstanceGuard::State::Failed;
}

namespace {

// A copy of the SID of this process's token's user; empty when the token cannot be read.
std::vector<BYTE> tokenUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> information(size);
    PSID sid = nullptr;
    if (size && GetTokenInformation(token, TokenUser, information.data(), size, &size))
        sid = reinterpret_cast<TOKEN_USER *>(information.data())->User.Sid;
    CloseHandle(token);
    if (!sid || !IsValidSid(sid))
        return {};
    const BYTE *bytes = static_cast<const BYTE *>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// "S-1-5-18"; empty when the SID cannot be written out.
QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// "NT AUTHORITY\SYSTEM", "BUILTIN\Administrators", "HOST\mallory"; empty when the account has no
// name that can be looked up (a deleted account, a domain that does not answer).
QString accountName(PSID sid)
{
    WCHAR name[257];
    WCHAR domain[257];
    DWORD nameSize = 257;
    DWORD domainSize = 257;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return QString();
    const QString account = QString::fromWCharArray(name, int(nameSize));
    return domainSize ? QString::fromWCharArray(domain, int(domainSize)) + QLatin1Char('\\') + account : account;
}

// The owner of the mutex `mutex`, as the system keeps it. A handle from CreateMutexW has every
// access to the mutex, READ_CONTROL among them, which reading the owner needs.
GuardHolder ownerOf(HANDLE mutex)
{
    GuardHolder holder;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return holder;
    if (owner && IsValidSid(owner)) {
        holder.user = sidText(owner);
        holder.identified = !holder.user.isEmpty();
        if (holder.identified)
            holder.userName = accountName(owner);
    }
    LocalFree(descriptor);
    return holder;
}

// Who holds the mutex called `name` that this user may not open for the access CreateMutexW
// asks (another account's): opened again for READ_CONTROL only, which the owner's DACL may grant
// where it grants nothing else, and kestrin's own always does. Unreadable when that too is denied.
GuardHolder ownerOfAnothersGuard(LPCWSTR name)
{
    const HANDLE readable = OpenMutexW(READ_CONTROL, FALSE, name);
    if (!readable) {
        GuardHolder holder;
        holder.unreadable = GetLastError() == ERROR_ACCESS_DENIED;
        return holder;
    }
    GuardHolder holder = ownerOf(readable);
    CloseHandle(readable);
    return holder;
}

// The descriptor kestrin's mutex is made with, in SDDL: `owner` as its owner, full access for
// the owner, SYSTEM and the Administrators group (the access the token's default would give),
// and for everyone READ_CONTROL and SYNCHRONIZE, which let another account's run read who holds
// the guard and nothing more.
QString guardDescriptorText(const QString &owner)
{
    return QStringLiteral("O:%1D:(A;;GA;;;%1)(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00120000;;;WD)").arg(owner);
}

}  // namespace

// The guard is a named mutex that nobody ever waits on: CreateMutexW either makes it or, when it
// exists already, opens it and says so through ERROR_ALREADY_EXISTS.
//
// Anyone may make a mutex of that name in the global namespace first, so whoever finds it there
// reads its owner (guardVerdict decides what that means). The mutex is made with its owner
// written into its security descriptor: the token's user, which a process may always name as
// owner, so that a second run of the same user, elevated or not, sees its own (the token's
// default owner is the Administrators group for an elevated run, and under wine a group "None"
// that names nobody). Its DACL (guardDescriptorText) lets every account read that owner: a
// standard user's run that meets a service's guard can then tell whose it is.
InstanceGuard createInstanceGuard(const QString &name)
{
    InstanceGuard guard;
    const LPCWSTR wideName = reinterpret_cast<LPCWSTR>(name.utf16());
    const std::vector<BYTE> owner = tokenUserSid();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const QString descriptorText = owner.empty() ? QString() : guardDescriptorText(sidText(PSID(owner.data())));
    const bool withDescriptor = !descriptorText.isEmpty()
        && ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<LPCWSTR>(descriptorText.utf16()),
                                                                SDDL_REVISION_1, &descriptor, nullptr);
    SECURITY_ATTRIBUTES attributes{DWORD(sizeof(SECURITY_ATTRIBUTES)), descriptor, FALSE};
    HANDLE mutex = CreateMutexW(withDescriptor ? &attributes : nullptr, FALSE, wideName);
    DWORD error = GetLastError();
    if (!mutex && withDescriptor && error == ERROR_INVALID_OWNER) {
        mutex = CreateMutexW(nullptr, FALSE, wideName);
        error = GetLastError();
    }
    if (descriptor)
        LocalFree(descriptor);
    guard.state = guardStateOf(mutex != nullptr, error);
    guard.handle = reinterpret_cast<quintptr>(mutex);
    if (guard.state == InstanceGuard::State::Failed)
        guard.errorCode = error;
    else if (guard.state == InstanceGuard::State::AlreadyExists)
        guard.holder = mutex ? ownerOf(mutex) : ownerOfAnothersGuard(wideName);
    return guard;
}

void closeInstanceGuard(const InstanceGuard &guard)
{
    if (guard.handle)
        CloseHandle(reinterpret_cast<HANDLE>(guard.handle));
}

QString runningUser()
{
    std::vector<BYTE> user = tokenUserSid();
    return user.empty() ? QString() : sidText(user.data());
}

}  // namespace platform
