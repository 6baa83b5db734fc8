#ifndef KESTRIN_TESTS_OPENEDFOLDER_H
#define KESTRIN_TESTS_OPENEDFOLDER_H

// Opening a folder as the run opens its work folder, and reading a file list back as the paths
// the console shows.

#include "deletion/filelist.h"
#include "platform/targetfolder.h"

#include <QStringList>

#include <memory>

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

#endif
