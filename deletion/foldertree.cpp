#include "deletion/foldertree.h"

#include <QDir>

using platform::FolderHandle;
using platform::kNoFolder;

FolderTree::FolderTree(const QString &root)
    : rootPath(root), prefix(QDir::fromNativeSeparators(root)), root(platform::openFolder(root))
{
    // The lister joins names to the folder with one '/', however many the folder was given with.
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    prefix += QLatin1Char('/');
}

FolderTree::~FolderTree()
{
    closeChainFrom(0);
    platform::closeFolder(root);
}

bool FolderTree::removeFile(const QString &path)
{
    const QString normalized = QDir::fromNativeSeparators(path);
    if (!isOpen() || !normalized.startsWith(prefix))
        return false;
    QStringList names = normalized.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (names.isEmpty())
        return false;
    const QString fileName = names.takeLast();
    const FolderHandle parent = enterFolders(names);
    return parent != kNoFolder && platform::removeEntry(parent, fileName);
}

// Makes the chain of open folders match `names`, keeping the part it shares with the chain of
// the previous file, and returns the innermost folder (root for none).
FolderHandle FolderTree::enterFolders(const QStringList &names)
{
    int shared = 0;
    while (shared < chain.size() && shared < names.size() && chain.at(shared).first == names.at(shared))
        ++shared;
    closeChainFrom(shared);
    for (int depth = shared; depth < names.size(); ++depth) {
        const FolderHandle parent = depth == 0 ? root : chain.at(depth - 1).second;
        const FolderHandle folder = platform::openSubfolder(parent, names.at(depth));
        if (folder == kNoFolder)
            return kNoFolder;  // gone, or no longer a real folder: nothing below it is touched
        chain.append({names.at(depth), folder});
    }
    return names.isEmpty() ? root : chain.last().second;
}

void FolderTree::closeChainFrom(int depth)
{
    while (chain.size() > depth)
        platform::closeFolder(chain.takeLast().second);
}

bool FolderTree::removeAll()
{
    if (!isOpen())
        return false;
    closeChainFrom(0);
    sweep(root);
    return platform::removeFolderItself(root, rootPath);
}

// Depth first: each entry is first tried as a real folder (opened without following links);
// whatever does not open as one, a file or a link of any kind, is removed itself.
void FolderTree::sweep(FolderHandle folder)
{
    QStringList names;
    platform::folderEntries(folder, &names);
    for (const QString &name : qAsConst(names)) {
        const FolderHandle subfolder = platform::openSubfolder(folder, name);
        if (subfolder == kNoFolder) {
            platform::removeEntry(folder, name);
            continue;
        }
        sweep(subfolder);
        platform::closeFolder(subfolder);
        platform::removeEmptyFolder(folder, name);
    }
}
