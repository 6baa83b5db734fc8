#ifndef KESTRIN_DELETION_FOLDERCHAIN_H
#define KESTRIN_DELETION_FOLDERCHAIN_H

#include "platform/folderhandle.h"
#include "platform/movealarm.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QVector>

// One path of folders from an open root down into its tree, entered one name at a time and never
// through a link or into another filesystem, with a bounded number of folders open at once
// however deep the path goes: the outermost kKeptOpen levels stay open, and below them only the
// innermost. A folder that was let go is opened again through the ".." of the folder below it on
// the way back up, or else by name from the nearest open ancestor, and either way checked to be
// the very folder that was entered (its identity); never by its full path.
//
// The root handle is the caller's and stays open; every other handle is the chain's.
class FolderChain
{
public:
    static constexpr int kKeptOpen = 16;

    // With `alarm`, each folder entered is watched by it (platform/movealarm.h).
    explicit FolderChain(platform::FolderHandle root, platform::MoveAlarm *alarm = nullptr);
    ~FolderChain();
    FolderChain(const FolderChain &) = delete;
    FolderChain &operator=(const FolderChain &) = delete;

    // Levels below the root: 0 while at the root.
    int depth() const { return levels.size(); }

    // The caller's tag for the folder at `level` (1 = the first below the root).
    int keyAt(int level) const { return levels.at(level - 1).key; }
    const platform::FileIdentity &identityAt(int level) const { return levels.at(level - 1).identity; }
    const platform::NativeString &nameAt(int level) const { return levels.at(level - 1).name; }

    // Opens the sub-folder `name` of the innermost folder and makes it the innermost, tagged with
    // `key`. With `expected`, only that very folder is entered: another one standing at the name
    // is OtherFolder. Anything but Opened leaves the chain as it was; `*error` is set
    // on Failed.
    platform::OpenOutcome enter(platform::NameRef name, int key, quint32 *error,
                                const platform::FileIdentity *expected = nullptr);

    // Back to `level` levels below the root. The folder it comes back to is open again (unless
    // it cannot be reached again as the same folder).
    void leaveTo(int level);

    // The shallowest level that is no longer linked where it was entered: its name in the folder
    // above leads to another folder or to none (moved out of the tree, say, though the chain still
    // holds it open). 0 when every level checked is linked. A level is checked by its name in the
    // open folder above it. The levels let go below the kept ones are opened again by name to
    // check the levels below them, which costs an open each: while there are at most
    // kLetGoCheckedAlways of them at every call, beyond that only once kFullCheckMs have passed
    // and 20 times as long as the last such check took (so that a chain thousands of levels deep
    // spends at most a twentieth of its time on it); in between they, and the level below them,
    // are passed over.
    static constexpr int kLetGoCheckedAlways = 32;
    static constexpr qint64 kFullCheckMs = 100;
    // `throughAll`: the let-go levels are checked whatever the depth and the time since.
    int unlinkedLevel(bool throughAll = false);

    // The innermost folder, opened again if it was let go; kNoFolder when it cannot be reached
    // again as the same folder (`*error` then says why: the system's code, or 0 when something
    // else now stands at one of its names).
    platform::FolderHandle current(quint32 *error);

    // True when the folder at `level`, or one held below it, has been removed (not moved): what
    // it held is gone. A removal takes a tree from the bottom up, so a let-go level is told by
    // the innermost folder, which is always held. False when no held folder there was removed.
    bool removedFrom(int level) const;

    // True when the folder at `level` still lies below the root, wherever in it it was moved
    // (renamed in place, say), told by its handle or, where it was let go, by the innermost
    // folder's; false when it left the tree, and when that cannot be told: a caller then takes
    // it for moved out, and leaves it alone.
    bool withinRoot(int level) const;

    // True when the name of the folder at `level`, in the folder above it, now leads to the root
    // of a mount (one made on it while the chain was in it): the folder is hidden under it,
    // where no walk from the root reaches it. False when it does not, and when the folder above
    // was let go.
    bool coveredAt(int level) const;

private:
    struct Level {
        platform::NativeString name;
        int key;
        platform::FileIdentity identity;
        platform::FolderHandle handle;
    };

    platform::FolderHandle handleAt(int level) const;
    // The folder of `at`, opened again by its name in `parent`, if it is still the very folder
    // that was entered; kNoFolder otherwise (`*error`: the system's code, or 0 for another one).
    platform::FolderHandle openAgain(platform::FolderHandle parent, const Level &at, quint32 *error);
    void closeLevel(int level);

    platform::FolderHandle root;
    platform::MoveAlarm *alarm;
    QVector<Level> levels;
    QElapsedTimer sinceFullCheck;
    qint64 fullCheckNs = 0;  // how long the last check through the let-go levels took
};

// One folder's entries, read in one go and kept in their order, so that the folder can be let go
// while its sub-folders are worked on. Each entry is a folder or not (a file, a link, anything
// else); a folder is kept with the identity it had when it was read, where that could be told,
// so that it is entered only if it is still that folder. `key` is the caller's tag for the
// folder they came from.
class FolderEntries
{
public:
    int key = 0;
    bool abandoned = false;  // the folder is no longer linked where it was entered: left alone

    void add(const platform::FolderEntry &entry, const platform::FileIdentity *identity = nullptr);
    // `*identity` is set to null for a folder read without one and for anything else; `*place`,
    // when asked, to the entry's place as it was read (platform::FolderEntry).
    bool next(bool *isFolder, platform::NameRef *name, const platform::FileIdentity **identity, quint64 *place = nullptr);
    void clear() { at = records.size(); }

private:
    // Per entry: 'f' (not a folder), 'u' (a folder, identity unknown) or 'd' (a folder, followed
    // by its identity after the name), the name's size in two bytes, the name, its place.
    QByteArray records;
    int at = 0;
    platform::FileIdentity found;
};

#endif
