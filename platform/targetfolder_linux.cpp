#include "platform/targetfolder.h"

#include "platform/escapedtext.h"
#include "platform/mountroot_linux.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The argument is used as the bytes it came as, one component at a time: a path longer than
// PATH_MAX is reached, and no name is decoded and encoded again on the way. The folders on the
// way are opened with O_PATH, which needs only the right to pass through them, as a path lookup
// does; links among them are followed as a path lookup follows them. Only the last component
// must not be a link.

namespace platform {

namespace {

const int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Up from `fd` (taken over) to the root of its mount. The climb also ends at a folder that is its
// own parent: the root of a process in a chroot need not be a mount root, and ".." there is the
// folder itself.
int mountRootOf(int fd)
{
    return climbUntil(fd, isMountRoot);
}

// The name in the open folder `parent` of the entry with `identity`; empty when there is none.
QByteArray nameIn(int parent, const struct stat &identity)
{
    const int readable = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = readable < 0 ? nullptr : ::fdopendir(readable);
    if (!entries) {
        if (readable >= 0)
            ::close(readable);
        return QByteArray();
    }
    QByteArray name;
    while (const dirent *entry = ::readdir(entries)) {
        struct stat status;
        // Not d_ino: for a mount point readdir gives the inode of the folder mounted on.
        if (std::strcmp(entry->d_name, "..") != 0 && std::strcmp(entry->d_name, ".") != 0
            && ::fstatat(parent, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == identity.st_dev
            && status.st_ino == identity.st_ino) {
            name = entry->d_name;
            break;
        }
    }
    ::closedir(entries);
    return name;
}

// Where /proc is not mounted (a chroot), the path is found as getcwd once did: up by "..", each
// time looking in the parent for the entry that is the folder just left. Empty when it cannot be.
QByteArray pathByClimbing(int fd)
{
    QByteArray path;
    bool lost = false;
    struct stat below {};
    bool first = true;
    const int top = climbUntil(::fcntl(fd, F_DUPFD_CLOEXEC, 0), [&](int here) {
        if (!first) {
            const QByteArray name = nameIn(here, below);
            if (name.isEmpty())
                return lost = true;
            path.prepend("/" + name);
        }
        first = false;
        if (::fstat(here, &below) != 0)
            return lost = true;
        return false;
    });
    // The climb ended at a folder that is its own parent, or where a name could not be found.
    if (top >= 0)
        ::close(top);
    if (top < 0 || lost)
        return QByteArray();
    return path.isEmpty() ? QByteArray("/") : path;
}

// Where an open folder is, as its bytes; empty when that cannot be found.
QByteArray pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    QByteArray target(PATH_MAX, 0);
    const ssize_t size = ::readlink(link, target.data(), size_t(target.size()));
    if (size > 0 && target.startsWith('/'))
        return target.left(int(size));
    return pathByClimbing(fd);
}

bool isDotName(const QByteArray &name)
{
    return name == "." || name == "..";
}

// The folders on the way to the last name of `path` (everything before `slash`), passed one at a
// time from "/" or from the working directory. Returns the last one reached, open with O_PATH,
// or -1; `*failure` is 0 when all of them were passed, else why the next could not be.
int passFoldersOnTheWay(const QByteArray &path, int slash, int *failure)
{
    int fd = ::open(path.startsWith('/') ? "/" : ".", kPassFlags);
    *failure = fd < 0 ? errno : 0;
    if (slash <= 0)
        return fd;
    for (const QByteArray &component : path.left(slash).split('/')) {
        if (component.isEmpty() || fd < 0)
            continue;
        const int next = ::openat(fd, component.constData(), kPassFlags);
        if (next < 0) {
            *failure = errno;
            break;
        }
        ::close(fd);
        fd = next;
    }
    return fd;
}

// What the entry `name` in `parent` is, by its own status (a link is not followed); `*failure` is
// set when that cannot be had.
TargetFolder::State stateOfEntry(int parent, const QByteArray &name, int *failure)
{
    struct stat status;
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        *failure = errno;
        return TargetFolder::State::Missing;
    }
    if (S_ISLNK(status.st_mode))
        return TargetFolder::State::Link;
    return S_ISDIR(status.st_mode) ? TargetFolder::State::Folder : TargetFolder::State::NotAFolder;
}

// Where the folder goes, as the console shows it: the path of its drive's root, then its name.
QString relocatedDisplayOf(int driveRoot, const QByteArray &ownName)
{
    const QByteArray root = pathOf(driveRoot);
    if (root.isEmpty())
        return QStringLiteral("(the root of its drive)/") + displayForm(ownName);
    return displayForm(root + (root.endsWith('/') ? "" : "/") + ownName);
}

}  // namespace

TargetFolder::TargetFolder(const NativeString &argument)
{
    QByteArray path = argument;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const int slash = path.lastIndexOf('/');
    ownName = path.mid(slash + 1);
    if (path == "/") {
        currentState = State::DriveRoot;
        return;
    }
    if (ownName.isEmpty() || isDotName(ownName)) {
        currentState = State::DotName;
        return;
    }

    int failure = 0;
    const int fd = passFoldersOnTheWay(path, slash, &failure);
    if (failure == 0) {
        parentFolder = FolderHandle(fd);
        currentState = stateOfEntry(fd, ownName, &failure);
    } else if (fd >= 0) {
        driveRoot = FolderHandle(mountRootOf(fd));  // the nearest existing folder's drive
    }
    if (failure != 0) {
        // Only a name that is not there is missing; a folder on the way that cannot be passed
        // (no search right) may hold it, and is said to be unreachable.
        currentState = failure == ENOENT || failure == ENOTDIR ? State::Missing : State::Unopenable;
        errorCode = quint32(failure);
    }
    if (currentState == State::Folder) {
        const int folderFd = ::openat(fd, ownName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folderFd < 0) {
            currentState = errno == ELOOP ? State::Link : errno == ENOTDIR ? State::NotAFolder : State::Unopenable;
            errorCode = quint32(errno);
        } else {
            openFolder = FolderHandle(folderFd);
            identityOf(openFolder, &identity);
            if (isMountRoot(folderFd)) {
                currentState = State::DriveRoot;
                closeFolder();
            }
        }
    }
    if (parentFolder != kNoFolder)
        driveRoot = FolderHandle(mountRootOf(::fcntl(int(parentFolder), F_DUPFD_CLOEXEC, 0)));
    FileIdentity parentIdentity, rootIdentity;
    standsAtDriveRoot = currentState == State::Folder && driveRoot != kNoFolder
        && identityOf(parentFolder, &parentIdentity) && identityOf(driveRoot, &rootIdentity)
        && parentIdentity == rootIdentity;
    if (driveRoot != kNoFolder)
        relocated = relocatedDisplayOf(int(driveRoot), ownName);
}

NativeString TargetFolder::placeNative() const
{
    if (parentFolder == kNoFolder)
        return NativeString();
    QByteArray path = pathOf(int(parentFolder));
    if (path.isEmpty())
        return NativeString();
    if (!path.endsWith('/'))
        path += '/';
    return path + ownName;
}

bool TargetFolder::restoreMode(quint32 *error)
{
    if (!modeNarrowed || openFolder == kNoFolder)
        return true;
    if (::fchmod(int(openFolder), mode_t(originalMode)) != 0) {
        if (error)
            *error = quint32(errno);
        return false;
    }
    modeNarrowed = false;
    return true;
}

void TargetFolder::restoreModeOrSay()
{
    quint32 error = 0;
    if (!restoreMode(&error))
        qWarning().nospace().noquote() << "Could not put back the folder's mode " << QString::number(originalMode, 8)
                                       << ": " << errorText(error) << "; it stays open to its owner only.";
}

bool TargetFolder::moveToDriveRoot(quint32 *error)
{
    if (currentState != State::Folder || driveRoot == kNoFolder || standsAtDriveRoot) {
        *error = currentState != State::Folder ? errorCode : standsAtDriveRoot ? quint32(EEXIST) : quint32(ENOENT);
        return false;
    }
    // Owner only, through the open folder, before it leaves a parent that may keep others out.
    struct stat status;
    if (::fstat(int(openFolder), &status) != 0) {
        *error = quint32(errno);
        return false;
    }
    originalMode = quint32(status.st_mode & 07777);
    if (::fchmod(int(openFolder), status.st_mode & 0700) != 0) {
        *error = quint32(errno);
        return false;
    }
    modeNarrowed = true;
    // RENAME_NOREPLACE never replaces what stands at the new name (plain rename would replace an
    // empty folder), and a rename never crosses filesystems. A filesystem that does not know the
    // flag answers EINVAL, and the run works in place.
    if (::renameat2(int(parentFolder), ownName.constData(), int(driveRoot), ownName.constData(), RENAME_NOREPLACE) != 0) {
        *error = quint32(errno);
        // It stays where it was, where its parent's rights apply again: its own mode goes back
        // (setgid and the rights of others included).
        restoreModeOrSay();
        return false;
    }
    // The rename went by name: whatever stood at the name in that instant moved, and someone who
    // can write the parent may have put their own folder or link there since it was opened.
    // What arrived must be the opened folder; anything else goes back where it came from (never
    // replacing), and the run works on the opened folder where it is.
    struct stat arrived;
    if (::fstatat(int(driveRoot), ownName.constData(), &arrived, AT_SYMLINK_NOFOLLOW) != 0
        || quint64(arrived.st_dev) != identity.device || quint64(arrived.st_ino) != identity.file) {
        if (::renameat2(int(driveRoot), ownName.constData(), int(parentFolder), ownName.constData(), RENAME_NOREPLACE) != 0) {
            // Not ours, and it cannot go back: say where it is, so that its owner can find it.
            const QString reason = errorText(quint32(errno));
            qWarning().nospace() << "Another entry took the folder's place as it was moved to " << quoted(relocated)
                                 << " and could not be moved back: " << qUtf8Printable(reason)
                                 << "; it stays there, untouched.";
        }
        restoreModeOrSay();
        *error = quint32(ESTALE);
        return false;
    }
    const int root = ::dup(int(driveRoot));
    if (root >= 0) {
        platform::closeFolder(parentFolder);
        parentFolder = FolderHandle(root);
    }
    return true;
}

}  // namespace platform
