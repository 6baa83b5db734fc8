#include "platform/filelister.h"

#include "platform/driveroot.h"

#include <QDir>
#include <QDirIterator>

namespace platform {

namespace {

// One folder's entries, descending into each sub-folder where it is met, so that the files of
// one folder stay together in the list. A sub-folder that is a link of any kind is not entered:
// Qt 5 counts a Windows junction as a plain folder, so every folder is asked about separately.
void listInto(const QString &dirPath, QStringList *files)
{
    QDirIterator it(dirPath, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            if (!isLink(path))
                listInto(path, files);
        } else {
            files->append(path);
        }
    }
}

}  // namespace

QStringList listFiles(const QString &dirPath)
{
    QStringList files;
    listInto(dirPath, &files);
    return files;
}

}  // namespace platform
