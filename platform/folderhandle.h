#ifndef KESTRIN_PLATFORM_FOLDERHANDLE_H
#define KESTRIN_PLATFORM_FOLDERHANDLE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Folders held open, and entries reached from them one name at a time. Nothing here follows a
// link of any kind (symbolic link, junction, mount point, other reparse point): a link is only
// ever removed itself. A name is one path component; one that is empty, "." or "..", or holds a
// separator, is refused.
namespace platform {

// An open folder: a descriptor on Linux, a HANDLE on Windows.
using FolderHandle = qintptr;
constexpr FolderHandle kNoFolder = -1;

// Opens the folder at `path`. Fails (kNoFolder) when `path` itself is a link, or not a folder.
FolderHandle openFolder(const QString &path);

// Opens the entry `name` of `parent` when it is a real folder; fails when it is a link of any
// kind, a file, or missing. Whether it is a link is decided on what was opened, not on an
// earlier look at the name, so a folder swapped for a link meanwhile is never entered.
FolderHandle openSubfolder(FolderHandle parent, const QString &name);

void closeFolder(FolderHandle folder);

// The names of the entries in `folder`, without "." and "..". False when they cannot be read.
bool folderEntries(FolderHandle folder, QStringList *names);

// Removes the entry `name` of `parent` unless it is a real folder: a file, or a link itself.
// Windows also removes read-only files.
bool removeEntry(FolderHandle parent, const QString &name);

// Removes the entry `name` of `parent` when it is an empty real folder.
bool removeEmptyFolder(FolderHandle parent, const QString &name);

// Removes the (empty) folder that `folder` was opened on, which lives at `path`; a link found at
// `path` instead is left alone.
bool removeFolderItself(FolderHandle folder, const QString &path);

}  // namespace platform

#endif
