#ifndef KESTRIN_PLATFORM_INSTANCEGUARD_H
#define KESTRIN_PLATFORM_INSTANCEGUARD_H

#include <QString>
#include <QtGlobal>

namespace platform {

// A machine-wide named guard that exists for as long as its creator holds it. It is never waited
// on or owned: its existence alone tells a second instance that the first is running. The
// operating system releases it when the holding process ends, however it ends.
struct InstanceGuard {
    enum class State {
        Created,        // this process now holds the guard
        AlreadyExists,  // another process holds it; `handle` must still be closed
        Failed          // nothing was created; `errorCode` says why
    };
    State state = State::Failed;
    quint32 errorCode = 0;  // the system's error code when `state` is Failed
    quintptr handle = 0;    // unless Failed; Windows: 0 when the guard exists but could not be opened
    QString holder;         // AlreadyExists: who holds it, where the system can tell ("" otherwise)
};

// Creates the guard called `name` (the same name reaches the same guard from every user
// session). Windows: CreateMutexW / GetLastError. Linux: an abstract unix socket bound to the name
// and listening, so that a second instance can ask the kernel who holds it (SO_PEERCRED).
InstanceGuard createInstanceGuard(const QString &name);

// Closes the guard's handle, if it has one; a Created guard ceases to exist.
void closeInstanceGuard(const InstanceGuard &guard);

// Windows: how CreateMutexW's answer is read. A handle with ERROR_ALREADY_EXISTS, and no handle
// with ERROR_ACCESS_DENIED (the mutex exists but belongs to another user, an elevated run or a
// service), both mean that another instance is running; no handle with any other code is a
// failure.
InstanceGuard::State guardStateOf(bool haveHandle, quint32 error);

}  // namespace platform

#endif
