#ifndef KESTRIN_PLATFORM_FOLDERHANDLE_H
#define KESTRIN_PLATFORM_FOLDERHANDLE_H

#include "platform/nativestring.h"

#include <QString>
#include <QtGlobal>

#include <functional>

// Folders held open, and entries reached from them one name at a time. Nothing here follows a
// link of any kind (symbolic link, junction, mount point, other reparse point): a link is only
// ever removed itself. A name is one path component in native form; one that is empty, "." or
// "..", or holds a separator, is refused.
namespace platform {

// An open folder: a descriptor on Linux, a HANDLE on Windows.
using FolderHandle = qintptr;
constexpr FolderHandle kNoFolder = -1;

// Which file an open handle is: device and inode on Linux, volume serial number and file index
// on Windows. Two handles on the same folder have the same identity, wherever it was moved.
struct FileIdentity {
    quint64 device = 0;
    quint64 file = 0;
    bool operator==(const FileIdentity &other) const { return device == other.device && file == other.file; }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

bool identityOf(FolderHandle folder, FileIdentity *identity);

enum class OpenOutcome {
    Opened,           // a real folder on the same filesystem as its parent
    NotAFolder,       // a file, a link of any kind, or anything else that is not a real folder
    OtherFilesystem,  // a mount point: another filesystem (or a bind mount) lies there
    OtherFolder,      // a real folder, but not the one asked for (only where one was named)
    Failed            // missing, or the system refused; see the error code
};

// Opens the entry `name` of `parent` when it is a real folder of the same filesystem. Whether it
// is a link or a mount point is decided on what was opened, not on an earlier look at the name,
// so a folder swapped for a link meanwhile is never entered. `*error` is set on Failed.
OpenOutcome openSubfolder(FolderHandle parent, NameRef name, FolderHandle *folder, quint32 *error);

void closeFolder(FolderHandle folder);

enum class EntryKind { File, Folder, Other };  // Other: links, devices, pipes, sockets

struct FolderEntry {
    NameRef name;
    EntryKind kind;
    bool hidden;  // Linux: the name starts with a dot; Windows: the hidden attribute
    bool link;    // a link of any kind (Windows: also a shortcut file, as Qt counts those)
    // Where the filesystem keeps the entry's own record, as the listing gives it for nothing:
    // Linux the inode number, Windows the file ID (NTFS: its record in the file table); 0 when
    // unknown. Files near in this number are near on the disk.
    quint64 place;
};

// Calls `visit` for each entry of `folder` but "." and "..", in the order the system gives them.
// False, with `*error` set, when the folder cannot be read (entries seen before that were
// visited).
bool readFolder(FolderHandle folder, const std::function<void(const FolderEntry &)> &visit, quint32 *error);

// Removes the entry `name` of `parent` unless it is a real folder: a file, or a link itself.
// Windows also removes read-only files (never one with other hard links, whose read-only bit
// is shared with names outside the tree). True only when the name is gone; otherwise false with
// `*error` set to the system's code.
bool removeEntry(FolderHandle parent, NameRef name, quint32 *error);

// Removes the entry `name` of `parent` when it is an empty real folder with the identity
// `identity`; anything else standing at that name meanwhile is left alone. True only when the
// name is gone; otherwise false with `*error` set (0 when something else stands there).
bool removeEmptyFolder(FolderHandle parent, NameRef name, const FileIdentity &identity, quint32 *error);

// The identity of the entry `name` of `parent`, without following a link. False with `*error`
// set when there is no such entry or it cannot be opened or asked.
bool entryIdentity(FolderHandle parent, NameRef name, FileIdentity *identity, quint32 *error);

// False only when the system says that `parent` has no entry `name`; true when it has one, and
// also when the system cannot tell (access denied and the like): what cannot be seen is not
// taken for gone.
bool entryExists(FolderHandle parent, NameRef name);

// The space removing the entry `name` of `parent` frees on disk, in bytes, without following a
// link: what it takes, or 0 while other hard links to it remain (or when it cannot be told).
qint64 entryBytes(FolderHandle parent, NameRef name);

// True when the open `folder` has been removed (its last link is gone), as opposed to moved.
bool folderRemoved(FolderHandle folder);

// The code that says a name does not exist (isMissing is true for it).
quint32 missingCode();

// Opens the folder that holds `folder` now (its ".."), so that a walk can go back up without
// opening the path from the top again. The caller checks that it is the folder it expects
// (identityOf): `folder` may have been moved meanwhile. False when it cannot be opened.
bool openParentFolder(FolderHandle folder, FolderHandle *parent);

// True when the open `folder` is the folder `outer` or lies anywhere below it now, wherever it
// was moved; false when it does not, or when that cannot be told.
bool liesWithin(FolderHandle folder, const FileIdentity &outer);

// True when the process's working directory is `folder` or lies anywhere below it. False when
// it does not, or when that cannot be told.
bool holdsWorkingDirectory(FolderHandle folder);

// The system's text for an error code, for a warning.
QString errorText(quint32 code);

// True for the codes that say a name does not exist.
bool isMissing(quint32 code);

// True when `code` is what removeEntry() answers because a folder stands at the name (Linux
// EISDIR; Windows: the entry opened is a folder or a mount point).
bool isFolderAtName(quint32 code);

// Windows: whether an entry with these file attributes is a real folder to enter. Junctions,
// volume mount points and folder symbolic links are not: they are links, removed themselves.
bool isRealFolderAttributes(quint32 attributes);

}  // namespace platform

#endif
