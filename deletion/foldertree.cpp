#include "deletion/foldertree.h"

#include <algorithm>

using platform::FolderHandle;
using platform::kNoFolder;
using platform::NameRef;
using platform::OpenOutcome;

FolderTree::FolderTree(FolderHandle root, const FileList &list) : root(root), list(list), chain(root)
{
}

bool FolderTree::removeFile(const FileList::File &file)
{
    const FolderHandle parent = enterFolder(file.folder);
    return parent != kNoFolder && platform::removeEntry(parent, file.name);
}

// Makes the chain stand in `folder`, keeping the part it shares with where it stood, and
// returns that folder's handle.
FolderHandle FolderTree::enterFolder(int folder)
{
    quint32 error = 0;
    if (folder == chainFolder)
        return chain.current(&error);
    path.clear();
    for (int at = folder; at != FileList::kRootFolder; at = list.parentOf(at))
        path.append(at);
    std::reverse(path.begin(), path.end());
    int shared = 0;
    while (shared < chain.depth() && shared < path.size() && chain.keyAt(shared + 1) == path.at(shared))
        ++shared;
    chain.leaveTo(shared);
    chainFolder = -1;
    for (int depth = shared; depth < path.size(); ++depth) {
        // Gone, or no longer a real folder: nothing below it is touched.
        if (chain.enter(list.folderName(path.at(depth)), path.at(depth), &error) != OpenOutcome::Opened)
            return kNoFolder;
    }
    chainFolder = folder;
    return chain.current(&error);
}

QString FolderTree::sweepDisplay(const FolderChain &sweep, NameRef name) const
{
    QString path = list.folderDisplayPath(FileList::kRootFolder);
    for (int level = 1; level <= sweep.depth(); ++level)
        appendDisplayName(&path, platform::displayForm(sweep.nameAt(level)));
    if (name.size)
        appendDisplayName(&path, platform::displayForm(name));
    return path;
}

bool FolderTree::removeContents()
{
    chain.leaveTo(0);
    chainFolder = -1;
    FolderChain sweep(root);
    QVector<FolderEntries> levels;  // the folders being emptied, outermost first
    bool complete = true;

    // Reads the innermost folder of the sweep into a new level.
    const auto read = [&] {
        levels.append(FolderEntries());
        FolderEntries &level = levels.last();
        quint32 error = 0;
        const FolderHandle folder = sweep.current(&error);
        if (folder == kNoFolder || !platform::readFolder(folder, [&level](const platform::FolderEntry &entry) { level.add(entry); }, &error)) {
            warnUnreadableFolder(sweepDisplay(sweep, NameRef{"", 0}), error);
            complete = false;
        }
        sweep.letGoOfCurrent();
    };

    read();
    while (!levels.isEmpty()) {
        bool isFolder = false;
        NameRef name{nullptr, 0};
        if (!levels.last().next(&isFolder, &name)) {
            // Emptied: the folder goes from its parent, if it still is the one that was emptied.
            levels.removeLast();
            if (levels.isEmpty())
                break;
            const platform::NativeString folderName = sweep.nameAt(sweep.depth());
            const platform::FileIdentity identity = sweep.identityAt(sweep.depth());
            sweep.leaveTo(sweep.depth() - 1);
            quint32 error = 0;
            const FolderHandle parent = sweep.current(&error);
            if (parent == kNoFolder || !platform::removeEmptyFolder(parent, platform::nameRef(folderName), identity))
                complete = false;
            continue;
        }
        quint32 error = 0;
        if (isFolder) {
            const OpenOutcome outcome = sweep.enter(name, 0, &error);
            if (outcome == OpenOutcome::Opened) {
                read();
                continue;
            }
            if (outcome == OpenOutcome::OtherFilesystem) {
                warnMountPoint(sweepDisplay(sweep, name));
                complete = false;
                continue;
            }
            if (outcome == OpenOutcome::Failed && platform::isMissing(error))
                continue;  // gone meanwhile: nothing left to remove
            if (outcome == OpenOutcome::Failed) {
                warnUnreadableFolder(sweepDisplay(sweep, name), error);
                complete = false;
                continue;
            }
            // NotAFolder: it became a link or a file since it was read, and goes as one.
        }
        const FolderHandle parent = sweep.current(&error);
        if (parent == kNoFolder || !platform::removeEntry(parent, name))
            complete = false;
    }
    return complete;
}
