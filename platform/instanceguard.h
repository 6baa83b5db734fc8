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
    quintptr handle = 0;    // valid unless `state` is Failed
};

// Creates the guard called `name` (the same name reaches the same guard from every user
// session). Windows: CreateMutexW / GetLastError. Linux: an abstract unix socket bound to the name.
InstanceGuard createInstanceGuard(const QString &name);

// Closes the handle of a Created or AlreadyExists guard; a Created guard ceases to exist.
void closeInstanceGuard(const InstanceGuard &guard);

}  // namespace platform

#endif
