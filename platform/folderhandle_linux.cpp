#include "platform/folderhandle.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// Every open is openat() relative to an already open folder with O_NOFOLLOW, and every removal
// is unlinkat() relative to one: a component that has become a symbolic link fails with ELOOP
// (or ENOTDIR) instead of leading out of the tree, and no path is resolved again from the top.

namespace platform {

namespace {

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/'));
}

int asDescriptor(FolderHandle folder)
{
    return int(folder);
}

const int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

FolderHandle openFolder(const QString &path)
{
    // A trailing '/' would make the kernel resolve a final symbolic link despite O_NOFOLLOW.
    QString plain = path;
    while (plain.size() > 1 && plain.endsWith(QLatin1Char('/')))
        plain.chop(1);
    const int fd = ::open(QFile::encodeName(plain).constData(), kOpenFolderFlags);
    return fd < 0 ? kNoFolder : FolderHandle(fd);
}

FolderHandle openSubfolder(FolderHandle parent, const QString &name)
{
    if (!isPlainName(name))
        return kNoFolder;
    const int fd = ::openat(asDescriptor(parent), QFile::encodeName(name).constData(), kOpenFolderFlags);
    return fd < 0 ? kNoFolder : FolderHandle(fd);
}

void closeFolder(FolderHandle folder)
{
    if (folder != kNoFolder)
        ::close(asDescriptor(folder));
}

bool folderEntries(FolderHandle folder, QStringList *names)
{
    // readdir on a duplicate, so that closing the stream leaves `folder` open.
    const int fd = ::fcntl(asDescriptor(folder), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    DIR *stream = ::fdopendir(fd);
    if (!stream) {
        ::close(fd);
        return false;
    }
    ::rewinddir(stream);
    while (const dirent *entry = ::readdir(stream)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names->append(name);
    }
    ::closedir(stream);
    return true;
}

bool removeEntry(FolderHandle parent, const QString &name)
{
    // Without AT_REMOVEDIR, unlinkat refuses a folder (EISDIR) and removes a link itself.
    return isPlainName(name) && ::unlinkat(asDescriptor(parent), QFile::encodeName(name).constData(), 0) == 0;
}

bool removeEmptyFolder(FolderHandle parent, const QString &name)
{
    // AT_REMOVEDIR removes only an empty folder; on a symbolic link it fails with ENOTDIR.
    return isPlainName(name)
        && ::unlinkat(asDescriptor(parent), QFile::encodeName(name).constData(), AT_REMOVEDIR) == 0;
}

bool removeFolderItself(FolderHandle, const QString &path)
{
    // rmdir never follows a final symbolic link and removes only an empty folder.
    return ::rmdir(QFile::encodeName(path).constData()) == 0;
}

}  // namespace platform
