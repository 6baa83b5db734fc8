#ifndef KESTRIN_DELETION_FOLDERTREE_H
#define KESTRIN_DELETION_FOLDERTREE_H

#include "platform/folderhandle.h"

#include <QPair>
#include <QString>
#include <QVector>

// The work folder, held open while its contents are deleted. Everything below it is reached
// from that open folder one name at a time and never through a link, however the tree changes
// meanwhile: a sub-folder swapped for a link to somewhere else makes the deletions below it fail
// instead of reaching what the link points at.
//
// Use it from one thread at a time.
class FolderTree
{
public:
    // Opens `root`; a root that is missing, not a folder, or itself a link stays closed, and
    // every removal then fails.
    explicit FolderTree(const QString &root);
    ~FolderTree();
    FolderTree(const FolderTree &) = delete;
    FolderTree &operator=(const FolderTree &) = delete;

    bool isOpen() const { return root != platform::kNoFolder; }

    // Deletes one file named by its full path below root, as the lister gave it. The folders on
    // its way stay open for the next file, so a list in listing order opens each folder once.
    // False when the file could not be deleted or the path does not lie below root.
    bool removeFile(const QString &path);

    // Removes everything below root and then root itself: files, links themselves, folders
    // depth first. True when root is gone.
    bool removeAll();

private:
    platform::FolderHandle enterFolders(const QStringList &names);
    void closeChainFrom(int depth);
    void sweep(platform::FolderHandle folder);

    QString rootPath;
    QString prefix;  // rootPath with '/' separators and one '/' at the end
    platform::FolderHandle root = platform::kNoFolder;
    QVector<QPair<QString, platform::FolderHandle>> chain;  // open folders below root, outermost first
};

#endif
