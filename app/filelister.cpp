#include "app/filelister.h"

#include <QDir>
#include <QDirIterator>

QStringList listFiles(const QString &dirPath)
{
    QStringList files;
    QDirIterator it(dirPath, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}
