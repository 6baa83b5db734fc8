#ifndef KESTRIN_PLATFORM_TARGETFOLDER_H
#define KESTRIN_PLATFORM_TARGETFOLDER_H

#include "platform/folderhandle.h"
#include "platform/nativestring.h"

#include <QString>

namespace platform {

// The folder a run was asked to remove, found from the argument exactly as given and held open,
// together with the folder it stands in and the root of its drive.
//  - The argument's last component names the folder: trailing separators name the folder itself,
//    and a last component "." or ".." is refused (it would mean the working directory or a
//    folder above it), as rm refuses it.
//  - The folder itself must be a real folder: a link of any kind, a file, a pipe or a device is
//    refused, and so is the root of a drive (Linux: any mount point; Windows: the volume root
//    of the full path, which also covers a volume mounted in a folder and \\server\share\).
//  - The path may be longer than the system's path limit. Linux: it is opened one component at
//    a time. Windows: every call that takes a path gets its \\?\ form.
// Handles are closed when the object goes.
class TargetFolder
{
public:
    enum class State {
        Folder,       // found and open
        Missing,      // it, or a folder on its way, does not exist; `error` says which code
        Unopenable,   // it, or a folder on its way, cannot be reached or opened; `error` says why
        DotName,      // refused: the last component is "." or "..", or names no folder at all
                      // (Windows: also after the trailing dots and spaces it trims: ". ", "...")
        NotAName,     // refused: the last component cannot be a folder's name (Windows: a ':')
        Link,         // refused
        NotAFolder,   // refused
        DriveRoot     // refused
    };

    explicit TargetFolder(const NativeString &argument);
    ~TargetFolder();
    TargetFolder(const TargetFolder &) = delete;
    TargetFolder &operator=(const TargetFolder &) = delete;

    State state() const { return currentState; }
    quint32 error() const { return errorCode; }

    // The folder's own name, and the folder it now stands in (open unless Missing or refused).
    const NativeString &name() const { return ownName; }
    FolderHandle parent() const { return parentFolder; }
    // The folder itself, open when state() is Folder.
    FolderHandle folder() const { return openFolder; }

    // The root of its drive followed by its name, as the console shows it: "E:\photos" for
    // "E:\cache\photos"; on Linux the mount point of its filesystem, "/data/photos" for
    // "/data/cache/photos" on a filesystem mounted at /data. For a missing folder, the drive of
    // its nearest existing parent.
    QString relocatedDisplay() const { return relocated; }
    // Where the folder stands now (at the drive root once moved), as a full path in native form,
    // as the system takes it (Linux: the bytes, whatever their encoding); empty when it cannot be
    // told.
    NativeString placeNative() const;

    // Moves the folder to the root of its drive under its own name, as one rename: never
    // replacing what stands there, never across filesystems. Linux first narrows the folder's
    // mode to its owner, so that moving it out from under a parent that others cannot enter
    // never exposes it. True on success: parent() is then the drive root. False with
    // `*errorCode` set to the system's code (errno, or GetLastError) otherwise.
    // When the move fails the folder's mode is put back as it was.
    bool moveToDriveRoot(quint32 *errorCode);

    // True when the folder already stands at the root of its drive: there is nothing to move.
    bool atDriveRoot() const;

    // Closes the folder, then removes it once it is empty (the folder at its name with its identity).
    // False with `*error` set (0 when something else stands at its name) when it stays.
    bool removeFolder(quint32 *error = nullptr);

    // True while the folder still stands where the run last put it: the entry of its name in
    // parent() is the folder that was opened. False when it was moved away or its place cannot be
    // asked (`*error` then says why; 0 when another entry stands at its name).
    bool standsWhereLeft(quint32 *error = nullptr) const;

    // Puts back the mode the move narrowed (Linux: setgid and the rights of others included), for
    // a folder that stays after the run. True when there is nothing to put back or it went back;
    // false with `*error` set otherwise. Windows: nothing to do.
    bool restoreMode(quint32 *error = nullptr);

    // True when the process's working directory is the folder or lies below it.
    bool holdsWorkingDirectory() const;

    // Closes the folder's own handle (Windows removes a folder only when it is closed).
    void closeFolder();

private:
    void restoreModeOrSay();  // Linux: restoreMode(), with a warning when it fails

    State currentState = State::Missing;
    quint32 errorCode = 0;
    NativeString ownName;
    NativeString fullPath;  // Windows: the full path, then the relocated one once moved
    FolderHandle parentFolder = kNoFolder;
    FolderHandle openFolder = kNoFolder;
    FolderHandle driveRoot = kNoFolder;
    FileIdentity identity;
    QString relocated;
    quint32 originalMode = 0;  // Linux: the mode before the move narrowed it
    bool modeNarrowed = false;  // Linux: the mode is narrowed and not yet put back
    bool standsAtDriveRoot = false;  // set by each system's constructor
};

}  // namespace platform

#endif
