#include "platform/folderhandle.h"

#include "platform/mountroot_linux.h"

#include <QVarLengthArray>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every open is openat() relative to an already open folder with O_NOFOLLOW, and every removal
// is unlinkat() relative to one: a component that has become a symbolic link fails with ELOOP
// (or ENOTDIR) instead of leading out of the tree, and no path is resolved again from the top.
// Names are passed to the kernel as the bytes readdir gave.

namespace platform {

namespace {

const int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int asDescriptor(FolderHandle folder)
{
    return int(folder);
}

// The name with its terminating NUL, as the kernel takes it; empty for a name it must not see.
using CName = QVarLengthArray<char, 256>;

bool toCName(NameRef name, CName *out)
{
    if (name.size <= 0 || std::memchr(name.data, '/', size_t(name.size)) || std::memchr(name.data, 0, size_t(name.size)))
        return false;
    if ((name.size == 1 && name.data[0] == '.') || (name.size == 2 && name.data[0] == '.' && name.data[1] == '.'))
        return false;
    out->append(name.data, name.size);
    out->append('\0');
    return true;
}

// The status of the entry `name` in `parent` itself (a link is not followed): 0, or the error,
// EINVAL for a name the kernel must not see.
int entryStatus(FolderHandle parent, NameRef name, struct stat *status)
{
    CName cname;
    if (!toCName(name, &cname))
        return EINVAL;
    return ::fstatat(asDescriptor(parent), cname.constData(), status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace

bool identityOf(FolderHandle folder, FileIdentity *identity)
{
    struct stat status;
    if (::fstat(asDescriptor(folder), &status) != 0)
        return false;
    identity->device = quint64(status.st_dev);
    identity->file = quint64(status.st_ino);
    return true;
}

OpenOutcome openSubfolder(FolderHandle parent, NameRef name, FolderHandle *folder, quint32 *error)
{
    CName cname;
    if (!toCName(name, &cname)) {
        *error = EINVAL;
        return OpenOutcome::Failed;
    }
    const int fd = ::openat(asDescriptor(parent), cname.constData(), kOpenFolderFlags);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return OpenOutcome::NotAFolder;  // a link, or not a folder
        *error = quint32(errno);
        return OpenOutcome::Failed;
    }
    // Checked on the open folder itself: whatever was mounted there is what was opened.
    if (isMountRoot(fd)) {
        ::close(fd);
        return OpenOutcome::OtherFilesystem;
    }
    *folder = FolderHandle(fd);
    return OpenOutcome::Opened;
}

void closeFolder(FolderHandle folder)
{
    if (folder != kNoFolder)
        ::close(asDescriptor(folder));
}

bool readFolder(FolderHandle folder, const std::function<void(const FolderEntry &)> &visit, quint32 *error)
{
    // readdir on a duplicate, so that closing the stream leaves `folder` open.
    const int fd = ::fcntl(asDescriptor(folder), F_DUPFD_CLOEXEC, 0);
    DIR *stream = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!stream) {
        *error = quint32(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::rewinddir(stream);
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(stream);
        if (!entry)
            break;
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {  // some filesystems do not say; ask without following a link
            struct stat status;
            if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR
                     : S_ISLNK(status.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        const EntryKind kind = type == DT_REG ? EntryKind::File : type == DT_DIR ? EntryKind::Folder : EntryKind::Other;
        visit(FolderEntry{NameRef{name, int(std::strlen(name))}, kind, name[0] == '.', type == DT_LNK, quint64(entry->d_ino)});
    }
    const int readError = errno;
    ::closedir(stream);
    if (readError != 0) {
        *error = quint32(readError);
        return false;
    }
    return true;
}

bool removeEntry(FolderHandle parent, NameRef name, quint32 *error)
{
    // Without AT_REMOVEDIR, unlinkat refuses a folder (EISDIR) and removes a link itself.
    CName cname;
    if (!toCName(name, &cname)) {
        *error = EINVAL;
        return false;
    }
    if (::unlinkat(asDescriptor(parent), cname.constData(), 0) != 0) {
        *error = quint32(errno);
        return false;
    }
    return true;
}

bool removeEmptyFolder(FolderHandle parent, NameRef name, const FileIdentity &identity, quint32 *error)
{
    // AT_REMOVEDIR removes only an empty folder and fails with ENOTDIR on a symbolic link. The
    // identity check keeps a folder that took the name since from being removed in its place.
    FileIdentity now;
    if (!entryIdentity(parent, name, &now, error))
        return false;
    if (now != identity) {
        *error = 0;
        return false;
    }
    CName cname;
    toCName(name, &cname);
    if (::unlinkat(asDescriptor(parent), cname.constData(), AT_REMOVEDIR) != 0) {
        *error = quint32(errno);
        return false;
    }
    return true;
}

bool entryIdentity(FolderHandle parent, NameRef name, FileIdentity *identity, quint32 *error)
{
    struct stat status;
    if (const int failure = entryStatus(parent, name, &status)) {
        *error = quint32(failure);
        return false;
    }
    identity->device = quint64(status.st_dev);
    identity->file = quint64(status.st_ino);
    return true;
}

bool entryExists(FolderHandle parent, NameRef name)
{
    struct stat status;
    // Only a name that is surely not there is missing; one that cannot be asked may be.
    const int failure = entryStatus(parent, name, &status);
    return failure != ENOENT;
}

qint64 entryBytes(FolderHandle parent, NameRef name)
{
    struct stat status;
    if (entryStatus(parent, name, &status) != 0)
        return 0;
    return status.st_nlink > 1 ? 0 : qint64(status.st_blocks) * 512;
}

bool folderRemoved(FolderHandle folder)
{
    struct stat status;
    return folder != kNoFolder && ::fstat(asDescriptor(folder), &status) == 0 && status.st_nlink == 0;
}

quint32 missingCode()
{
    return ENOENT;
}

bool openParentFolder(FolderHandle folder, FolderHandle *parent)
{
    // ".." of an open folder is where it stands now, whatever its path was; O_NOFOLLOW is moot
    // for "..", which is never a link.
    const int fd = ::openat(asDescriptor(folder), "..", kOpenFolderFlags);
    if (fd < 0)
        return false;
    *parent = FolderHandle(fd);
    return true;
}

bool liesWithin(FolderHandle folder, const FileIdentity &outer)
{
    // Up from the folder by "..", comparing each folder's identity, until the top (a folder that
    // is its own parent: "/" or the process's root). The caller's descriptor stays open.
    bool inside = false;
    const int top = climbUntil(::openat(asDescriptor(folder), ".", O_PATH | O_DIRECTORY | O_CLOEXEC), [&](int here) {
        FileIdentity identity;
        // A folder whose identity cannot be had ends the climb: not inside, as far as is known.
        if (!identityOf(FolderHandle(here), &identity))
            return true;
        return inside = identity == outer;
    });
    if (top >= 0)
        ::close(top);
    return inside;
}

bool holdsWorkingDirectory(FolderHandle folder)
{
    FileIdentity target;
    if (!identityOf(folder, &target))
        return false;
    const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here < 0)
        return false;
    const bool inside = liesWithin(FolderHandle(here), target);
    ::close(here);
    return inside;
}

QString errorText(quint32 code)
{
    return QString::fromLocal8Bit(std::strerror(int(code)));
}

bool isMissing(quint32 code)
{
    return code == ENOENT;
}

bool isFolderAtName(quint32 code)
{
    return code == EISDIR;
}

}  // namespace platform
