#ifndef KESTRIN_PLATFORM_MOVEALARM_H
#define KESTRIN_PLATFORM_MOVEALARM_H

#include "platform/folderhandle.h"

#include <QHash>
#include <QPair>

namespace platform {

// Tells, at the cost of one system call a look, that a folder of the tree was moved or removed
// since the last look, so that the deletion checks the folders on its way at once instead of at
// its next timed check. Nothing is deleted on its word alone: it only hastens the checks.
//  - Linux: inotify, a watch on each folder the deletion stands in (IN_MOVE_SELF,
//    IN_DELETE_SELF), every one of them however deep, and on up to kMostWatched of those it
//    left, kept so that going back costs nothing. Only a move or removal of a folder it stands
//    in rings (one it left is checked by name when entered again). A folder whose watch could
//    not be added (the system's limit of watches) is checked at the timed checks alone.
//  - Windows: a change notification on the whole tree below the work folder (folder names):
//    any folder renamed or removed in the tree rings.
// Where it cannot be had, works() is false and the timed checks are all there is.
class MoveAlarm
{
public:
    // A share of the watches a user may have (8,192 on many systems): others need theirs.
    static constexpr int kMostWatched = 1024;

    explicit MoveAlarm(FolderHandle root);
    ~MoveAlarm();
    MoveAlarm(const MoveAlarm &) = delete;
    MoveAlarm &operator=(const MoveAlarm &) = delete;

    bool works() const;
    // The deletion stands in the open folder `folder` (of `identity`) from now on: a move or
    // removal of it rings until it is released as often as it was watched.
    void watch(FolderHandle folder, const FileIdentity &identity);
    void release(const FileIdentity &identity);
    // True when a watched folder was moved or removed since the last call, or when that can no
    // longer be told (the system dropped notifications).
    bool rang();

private:
    void forgetOldest();  // Linux
    void forget(int id);  // Linux

    qintptr handle = -1;   // the inotify descriptor; on Windows the tree's notification handle
    void *pending = nullptr;  // Windows: the notification under way (its event, its buffer)
    struct Watched {
        int id;
        quint64 lastUse;
        int standing;  // how many times the deletion stands in it (the chain's levels)
    };
    QHash<QPair<quint64, quint64>, Watched> watched;  // Linux: by identity
    QHash<int, QPair<quint64, quint64>> byId;         // Linux: the identities of the watches
    quint64 uses = 0;
    bool failedOnce = false;  // a watch could not be added: said once
};

}  // namespace platform

#endif
