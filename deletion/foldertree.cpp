#include "deletion/foldertree.h"

#include "deletion/treewalker.h"

#include <algorithm>

using platform::FolderHandle;
using platform::kNoFolder;
using platform::NameRef;
using platform::OpenOutcome;

FolderTree::FolderTree(FolderHandle root, const FileList &list) : root(root), list(list), chain(root)
{
}

bool FolderTree::removeFile(const FileList::File &file, quint32 *error)
{
    quint32 ignored = 0;
    if (!error)
        error = &ignored;
    const FolderHandle parent = enterFolder(file.folder, error);
    return parent != kNoFolder && platform::removeEntry(parent, file.name, error);
}

qint64 FolderTree::fileBytes(const FileList::File &file)
{
    quint32 error = 0;
    const FolderHandle parent = enterFolder(file.folder, &error);
    return parent == kNoFolder ? 0 : platform::entryBytes(parent, file.name);
}

// Makes the chain stand in `folder`, keeping the part it shares with where it stood, and
// returns that folder's handle.
FolderHandle FolderTree::enterFolder(int folder, quint32 *error)
{
    *error = 0;
    if (folder == chainFolder)
        return chain.current(error);
    // Up from `folder` only as far as the chain already stands (each level of the chain is one
    // listed folder, tagged with its number), so that the next file of a deep tree costs the
    // distance from the previous one, not its whole depth.
    path.clear();
    int shared = 0;
    for (int at = folder; at != FileList::kRootFolder; at = list.parentOf(at)) {
        const int depth = list.depthOf(at);
        if (depth <= chain.depth() && chain.keyAt(depth) == at) {
            shared = depth;
            break;
        }
        path.append(at);
    }
    std::reverse(path.begin(), path.end());
    chain.leaveTo(shared);
    chainFolder = -1;
    for (const int at : qAsConst(path)) {
        // Gone, no longer a real folder, or not the folder that was listed (another put in its
        // place): nothing below it is touched.
        if (chain.enter(list.folderName(at), at, error, list.folderIdentity(at)) != OpenOutcome::Opened)
            return kNoFolder;
    }
    chainFolder = folder;
    return chain.current(error);
}

bool FolderTree::removeContents(LeftBehind *leftBehind)
{
    chain.leaveTo(0);
    chainFolder = -1;
    TreeWalker walker(root, list.folderDisplayPath(FileList::kRootFolder), leftBehind);
    TreeWalker::Actions actions;
    // Files, links themselves, and folders that turned into either since they were read.
    actions.entry = [&walker](int, FolderHandle folder, NameRef name, bool) {
        quint32 error = 0;
        if (!platform::removeEntry(folder, name, &error) && !platform::isMissing(error))
            walker.leftAlone(walker.displayPath(name), unreadableReason(error));
    };
    // Emptied: the folder goes from its parent, if it still is the one that was emptied.
    actions.folderDone = [&walker](FolderHandle parent, NameRef name, const platform::FileIdentity &identity) {
        quint32 error = 0;
        if (parent == kNoFolder || !platform::removeEmptyFolder(parent, name, identity, &error))
            walker.leftAlone(walker.displayPath(name), unreadableReason(error));
    };
    return walker.walk(actions);
}
