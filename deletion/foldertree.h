#ifndef KESTRIN_DELETION_FOLDERTREE_H
#define KESTRIN_DELETION_FOLDERTREE_H

#include "deletion/filelist.h"
#include "deletion/folderchain.h"

#include <QVarLengthArray>

class LeftBehind;

// Deletion below the open work folder. Everything below it is reached from that open folder one
// name at a time, never through a link and never into another filesystem, however the tree
// changes meanwhile: a sub-folder swapped for a link to somewhere else makes the deletions below
// it fail instead of reaching what the link points at. Any depth, with a bounded number of
// folders open (FolderChain).
//
// Use it from one thread at a time.
class FolderTree
{
public:
    // `root` is the open work folder, the caller's, which stays open; `list` names the files
    // below it and how the console shows them.
    FolderTree(platform::FolderHandle root, const FileList &list);

    // The open work folder.
    platform::FolderHandle rootFolder() const { return root; }

    // Deletes one listed file. The folders on its way stay open for the next file, so a list in
    // listing order opens each folder once. False when it could not be deleted, with `*error`
    // the system's reason (0 when a folder on its way is no longer the one that was listed).
    bool removeFile(const FileList::File &file, quint32 *error = nullptr);

    // The space a listed file takes on disk, in bytes; 0 when it cannot be told.
    qint64 fileBytes(const FileList::File &file);

    // Removes everything below root: files, links themselves, folders depth first. A mount point
    // of another filesystem is left standing, and a folder that cannot be read is left; each
    // with a warning that names it. Everything that stays is noted in `leftBehind` with its
    // reason, when one is given. True when nothing is left below root.
    bool removeContents(LeftBehind *leftBehind = nullptr);

private:
    platform::FolderHandle enterFolder(int folder, quint32 *error);

    platform::FolderHandle root;
    const FileList &list;
    FolderChain chain;           // keyed by the list's folder numbers
    int chainFolder = FileList::kRootFolder;  // the folder the chain stands in, -1 when unknown
    QVarLengthArray<int, 64> path;
};

#endif
