#ifndef KESTRIN_PLATFORM_FILELISTER_H
#define KESTRIN_PLATFORM_FILELISTER_H

#include <QString>
#include <QStringList>

// The files below `dirPath` at any depth, depth first in the order the folders' entries are
// read (a sub-folder's files come where the sub-folder is met), as full paths in Qt's form: the
// folder, '/', and the path below it. Hidden files, hidden folders and links of any kind
// (symbolic links, and on Windows junctions and other reparse points) are left out, and links
// are not followed; folders themselves are not listed. A missing or empty folder gives an empty
// list.
//
// A list of a million files is held for the whole run, so each entry costs one string.
namespace platform {

QStringList listFiles(const QString &dirPath);

}  // namespace platform

#endif
