#include "platform/filelister.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The listing reads the folders with readdir and builds each path once, straight from the bytes
// of the folder's path and the entry's name: with Qt's directory iterator every entry cost a
// QFileInfo and several strings, twice the time of `find` on a large tree. It keeps the rules of
// that iterator with QDir::Files | QDir::NoSymLinks and no QDir::Hidden or QDir::System: regular
// files only (no links, no devices, pipes or sockets), and no name that starts with a dot.
// Sub-folders are opened relative to their parent with O_NOFOLLOW, so a folder swapped for a
// link while the listing runs is not entered either.

namespace platform {

namespace {

enum class Kind { File, Folder, Other };

Kind kindOf(int parent, const dirent *entry)
{
    switch (entry->d_type) {
    case DT_REG:
        return Kind::File;
    case DT_DIR:
        return Kind::Folder;
    case DT_UNKNOWN:
        break;  // some filesystems do not say; ask without following a link
    default:
        return Kind::Other;
    }
    struct stat status;
    if (::fstatat(parent, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::Other;
    return S_ISREG(status.st_mode) ? Kind::File : S_ISDIR(status.st_mode) ? Kind::Folder : Kind::Other;
}

// Lists the folder open as `fd` (taken over and closed), whose path is `path`, into `files`.
// `path` ends in '/', and comes back as it was.
void listInto(int fd, QByteArray &path, QStringList *files)
{
    DIR *folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return;
    }
    const int length = path.size();
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')  // hidden, and "." and ".."
            continue;
        const Kind kind = kindOf(fd, entry);
        if (kind == Kind::Other)
            continue;
        path.append(entry->d_name);
        if (kind == Kind::File) {
            files->append(QFile::decodeName(path));
        } else {
            const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                path.append('/');
                listInto(child, path, files);
            }
        }
        path.truncate(length);
    }
    ::closedir(folder);
}

}  // namespace

QStringList listFiles(const QString &dirPath)
{
    QStringList files;
    QByteArray path = QFile::encodeName(dirPath);
    // Paths come as "<folder>/<name>" whether or not the folder was given with a trailing '/'.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return files;
    if (!path.endsWith('/'))
        path.append('/');
    listInto(fd, path, &files);
    return files;
}

}  // namespace platform
