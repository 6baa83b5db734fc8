#ifndef KESTRIN_TESTS_OPENEDFOLDER_H
#define KESTRIN_TESTS_OPENEDFOLDER_H

// Opening a folder as the run opens its work folder, and reading a file list back as the paths
// the console shows.

#include "deletion/filelist.h"
#include "platform/targetfolder.h"

#include <QStringList>

#include <memory>

#ifndef Q_OS_WIN
#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

inline std::unique_ptr<platform::TargetFolder> openTarget(const QString &path)
{
    return std::make_unique<platform::TargetFolder>(platform::nativeForm(path));
}

inline QStringList displayPaths(const FileList &list)
{
    QStringList paths;
    FileList::Reader reader(list);
    FileList::File file;
    while (reader.next(&file))
        paths.append(list.displayPath(file.folder, file.name));
    return paths;
}

#ifndef Q_OS_WIN

// Makes a chain of `depth` folders called `folder` below `root`, one inside the other, with a
// file `file` in every `fileEvery`-th level, from the first. Made with openat, since the path
// outgrows what a path-based call takes. Returns the files' paths.
inline QStringList makeFolderChain(const QString &root, int depth, const char *folder, int fileEvery, const char *file)
{
    QStringList files;
    QString path = root;
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < depth && fd >= 0; ++level) {
        ::mkdirat(fd, folder, 0700);
        const int next = ::openat(fd, folder, O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += QLatin1Char('/') + QLatin1String(folder);
        if (level % fileEvery == 0) {
            ::close(::openat(fd, file, O_WRONLY | O_CREAT, 0600));
            files << path + QLatin1Char('/') + QLatin1String(file);
        }
    }
    ::close(fd);
    return files;
}

// Lowers the number of descriptors this process may open, for as long as it lives.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t most)
    {
        ::getrlimit(RLIMIT_NOFILE, &previous);
        struct rlimit low = previous;
        low.rlim_cur = most;
        lowered = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous); }
    bool isSet() const { return lowered; }

private:
    struct rlimit previous;
    bool lowered = false;
};

#endif

#endif
