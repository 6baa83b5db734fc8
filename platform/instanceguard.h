#ifndef KESTRIN_PLATFORM_INSTANCEGUARD_H
#define KESTRIN_PLATFORM_INSTANCEGUARD_H

#include <QString>
#include <QtGlobal>

namespace platform {

// Who holds a guard that this process found taken, as far as the system can tell. The texts are
// as the system gave them, not yet fit for the console (holderText and guardRefusalText are).
struct GuardHolder {
    bool identified = false;  // the holder's user could be told; nothing else is set otherwise
    QString user;             // Linux: the uid in decimal ("65534"); Windows: the owner's SID ("S-1-5-18")
    QString userName;         // the account's name where it has one ("nobody", "NT AUTHORITY\SYSTEM")
    qint64 pid = 0;           // Linux: a process seen holding the guard; 0 when none could be confirmed
    QString commandLine;      // that process's command line, its arguments joined by spaces
    // Windows: the guard's mutex lets this user neither open it nor read its owner (one that a
    // service or an elevated run of an older kestrin made): who holds it cannot be told at all.
    bool unreadable = false;
};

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
    GuardHolder holder;     // AlreadyExists: who holds it
};

// Creates the guard called `name` (the same name reaches the same guard from every user
// session), and when it exists already, finds out who holds it.
// Windows: CreateMutexW, and the owner of the mutex it opens (GetSecurityInfo). A mutex it may
// not open (ERROR_ACCESS_DENIED: another account's) is opened again with the access every user
// may be given to it, READ_CONTROL, to read its owner; kestrin's own mutex gives everyone that
// (and SYNCHRONIZE), so that a standard user's run can tell a service's kestrin from anyone
// else's. When even that is denied, the holder is `unreadable`.
// Linux: an abstract unix socket bound to the name; the user of the socket that holds the name
// comes from the kernel's socket table (NETLINK_SOCK_DIAG), and a process is named only once
// /proc shows it holding that very socket.
InstanceGuard createInstanceGuard(const QString &name);

// Closes the guard's handle, if it has one; a Created guard ceases to exist.
void closeInstanceGuard(const InstanceGuard &guard);

// The user this process runs as, in the form GuardHolder::user has.
QString runningUser();

// What a run makes of a guard that another process holds. Anyone can take the guard's name, so
// the guard alone says nothing: only a holder running as the same user as this run, or as one of
// the machine's administrative accounts (root, uid 0; Windows: SYSTEM, S-1-5-18, or the
// Administrators group, S-1-5-32-544, the owner an elevated run gives what it makes) is another
// instance, which this run leaves to its work. Any other holder, and one whose user cannot be
// told, is refused: otherwise any local user could keep every run of root's from doing anything.
enum class GuardVerdict { AnotherInstance, Refusal };
GuardVerdict guardVerdict(bool holderIdentified, const QString &holderUser, const QString &runningUser);

// "pid 4242, user nobody: sleep 1000", or "user root" when no process was confirmed; the parts
// that come from outside escaped (platform/escapedtext.h). Empty for a holder not identified.
QString holderText(const GuardHolder &holder);

// The one line that says why a run is refused for the holder of the guard called `guardName`.
QString guardRefusalText(const QString &guardName, const GuardHolder &holder);

// Windows: how CreateMutexW's answer is read. A handle with ERROR_ALREADY_EXISTS, and no handle
// with ERROR_ACCESS_DENIED (the mutex exists but its owner, another user, an elevated run or a
// service, keeps this process from opening it), both mean that the guard is held; no handle with
// any other code is a failure.
InstanceGuard::State guardStateOf(bool haveHandle, quint32 error);

}  // namespace platform

#endif
