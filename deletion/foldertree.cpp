#include "deletion/foldertree.h"

#include "deletion/treewalker.h"
#include "platform/escapedtext.h"
#include "platform/stoprequest.h"

#include <QDebug>

#include <algorithm>

using platform::FolderHandle;
using platform::kNoFolder;
using platform::NameRef;
using platform::OpenOutcome;

FolderTree::FolderTree(FolderHandle root, const FileList &list, std::function<bool()> inPlace, qint64 recheckMs)
    : root(root), list(list), alarm(root), chain(root, &alarm), inPlace(std::move(inPlace)), recheckMs(recheckMs)
{
    sinceCheck.start();
}

bool FolderTree::checkWorkFolderInPlace()
{
    if (!moved && inPlace && !inPlace())
        moved = true;
    return !moved;
}

FolderTree::Outcome FolderTree::removeFile(const FileList::File &file, quint32 *error)
{
    quint32 ignored = 0;
    if (!error)
        error = &ignored;
    Outcome outcome = Outcome::Removed;
    const FolderHandle parent = reach(file, &outcome, error);
    if (parent != kNoFolder) {
        if (platform::removeEntry(parent, file.name, error))
            return Outcome::Removed;
        // A folder at the name of a listed file: the file went, and someone put a folder there,
        // which the final removal takes with the rest.
        outcome = platform::isMissing(*error) || platform::isFolderAtName(*error) ? Outcome::Gone : Outcome::Failed;
    }
    noteNotRemoved(file, outcome);
    return outcome;
}

qint64 FolderTree::enterAndMeasure(const FileList::File &file)
{
    Outcome outcome = Outcome::Removed;
    quint32 error = 0;
    const FolderHandle parent = reach(file, &outcome, &error, false);
    return parent == kNoFolder ? 0 : platform::entryBytes(parent, file.name);
}

FolderHandle FolderTree::reach(const FileList::File &file, Outcome *outcome, quint32 *error, bool toDelete)
{
    *error = 0;
    // The work folder's place costs one look at the drive root: it is checked before every file
    // is deleted (a look to measure one deletes nothing, and the deletion right after looks).
    // The folders between it and the file are checked when the deletion goes to another folder,
    // after a pause, every recheckMs, and at once when the alarm rang.
    if (toDelete && !checkWorkFolderInPlace()) {
        *outcome = Outcome::WorkFolderMoved;
        return kNoFolder;
    }
    if (!movedOut.isEmpty() && below(movedOut, file.folder)) {
        *outcome = Outcome::Failed;  // its folder left the tree: left alone, as the folder is
        return kNoFolder;
    }
    if (!goneFolders.isEmpty() && below(goneFolders, file.folder)) {
        *outcome = Outcome::Gone;  // its folder was removed, or moved elsewhere, by someone else
        return kNoFolder;
    }
    // One look at the alarm a deletion: a folder of the tree moved or removed since the last one.
    if (toDelete && alarm.rang()) {
        recheckDue = true;
        fullCheckDue = true;
    }
    const bool recheck = file.folder != chainFolder || recheckDue || sinceCheck.elapsed() >= recheckMs;
    recheckDue = false;
    const FolderHandle parent = enterFolder(file.folder, recheck, error);
    if (parent == kNoFolder)
        *outcome = platform::isMissing(*error) ? Outcome::Gone : Outcome::Failed;
    return parent;
}

void FolderTree::noteNotRemoved(const FileList::File &file, Outcome outcome)
{
    if (outcome == Outcome::Gone || outcome == Outcome::Failed)
        notRemoved[file.folder].insert(QByteArray(file.name.data, file.name.size), outcome == Outcome::Gone);
}

int FolderTree::listedFolderTag(const platform::FileIdentity &identity) const
{
    return notRemovedByIdentity.value(qMakePair(identity.device, identity.file), -1);
}

QStringList FolderTree::movedOutFolders() const
{
    QStringList paths;
    for (auto at = movedOut.cbegin(); at != movedOut.cend(); ++at) {
        // A covered folder is still in the tree: the final removal takes it if the mount has
        // gone by then, and names the mount point as what stays if not.
        if (!at.value())
            paths.append(list.folderDisplayPath(at.key()));
    }
    paths.sort();
    return paths;
}

// Makes the chain stand in `folder`, keeping the part it shares with where it stood, and
// returns that folder's handle. With `recheck`, the part kept is checked to be still linked
// below the work folder first: a folder moved out of the tree stays open in the chain, and
// whatever is reached through it lies outside.
FolderHandle FolderTree::enterFolder(int folder, bool recheck, quint32 *error)
{
    *error = 0;
    if (folder == chainFolder && !recheck)
        return chain.current(error);
    // Up from `folder` only as far as the chain already stands (each level of the chain is one
    // listed folder, tagged with its number), so that the next file of a deep tree costs the
    // distance from the previous one, not its whole depth.
    path.clear();
    const int meeting = list.findUp(folder, [this](int at) {
        const int depth = list.depthOf(at);
        if (depth <= chain.depth() && chain.keyAt(depth) == at)
            return true;
        path.append(at);
        return false;
    });
    const int shared = list.depthOf(meeting);
    std::reverse(path.begin(), path.end());
    chain.leaveTo(shared);
    chainFolder = -1;
    if (recheck) {
        const int unlinked = chain.unlinkedLevel(fullCheckDue);
        fullCheckDue = false;
        sinceCheck.restart();
        // A mount made on it hides it where it stands: left alone, as one moved out is.
        const bool covered = unlinked > 0 && chain.coveredAt(unlinked);
        if (unlinked > 0 && !covered && (chain.removedFrom(unlinked) || chain.withinRoot(unlinked))) {
            // Removed by someone else while the deletion was in it, or moved elsewhere inside the
            // tree (renamed, say): what it held is not where it was listed, as a file someone else
            // removed or moved is not. What was moved inside goes with the final removal.
            goneFolders.insert(chain.keyAt(unlinked));
            chain.leaveTo(unlinked - 1);
            *error = platform::missingCode();
            return kNoFolder;
        }
        if (unlinked > 0) {
            // Moved out of the tree (or renamed where it stood): that folder and all below it are
            // left alone, said once, and its files are failures of their own, never "gone".
            const int left = chain.keyAt(unlinked);
            movedOut.insert(left, covered);
            warnLeftAlone(list.folderDisplayPath(left), covered);
            chain.leaveTo(unlinked - 1);
            *error = 0;
            return kNoFolder;
        }
    }
    for (const int at : qAsConst(path)) {
        // Gone, no longer a real folder, or not the folder that was listed (another put in its
        // place): nothing below it is touched. A link, a file or another folder at its name
        // says the listed one went, or was moved away: what it held is not where it was listed,
        // as when its name is missing (what stands there inside the tree goes with the final
        // removal).
        const OpenOutcome opened = chain.enter(list.folderName(at), at, error, list.folderIdentity(at));
        if (opened == OpenOutcome::Opened)
            continue;
        if (opened == OpenOutcome::NotAFolder || opened == OpenOutcome::OtherFolder) {
            goneFolders.insert(at);
            *error = platform::missingCode();
        }
        return kNoFolder;
    }
    chainFolder = folder;
    return chain.current(error);
}

bool FolderTree::removeContents(LeftBehind *leftBehind, const RemovalPace *pace)
{
    // Each removal waits as the pace asks, and tells it how long it took.
    const auto paced = [pace](qint64 bytes, const std::function<bool()> &remove) {
        if (!pace)
            return remove();
        pace->before(bytes);
        QElapsedTimer took;
        took.start();
        const bool removed = remove();
        pace->after(took.elapsed());
        return removed;
    };
    chain.leaveTo(0);
    chainFolder = -1;
    stopped = false;
    TreeWalker walker(root, list.folderDisplayPath(FileList::kRootFolder), leftBehind);
    TreeWalker::Actions actions;
    // A listed file that the deletion did not remove may be met here: where it was listed (it
    // could not be deleted then), or in its folder moved elsewhere inside the tree. Its folder is
    // known by its identity, and counted once, as removed.
    notRemovedByIdentity.clear();
    for (auto at = notRemoved.cbegin(); at != notRemoved.cend(); ++at) {
        if (const platform::FileIdentity *identity = at.key() == FileList::kRootFolder ? nullptr : list.folderIdentity(at.key()))
            notRemovedByIdentity.insert(qMakePair(identity->device, identity->file), at.key());
    }
    actions.folderEntered = [this](int, NameRef, const platform::FileIdentity &identity) {
        return listedFolderTag(identity);
    };
    // Files, links themselves, and folders that turned into either since they were read.
    actions.entry = [this, &walker, &paced](int tag, FolderHandle folder, NameRef name, bool) {
        quint32 error = 0;
        const qint64 bytes = platform::entryBytes(folder, name);
        if (paced(bytes, [&] { return platform::removeEntry(folder, name, &error); })) {
            ++removed.files;
            removed.bytes += bytes;
            const auto listed = notRemoved.find(tag);
            if (listed != notRemoved.end()) {
                const auto file = listed->find(QByteArray::fromRawData(name.data, name.size));
                if (file != listed->end()) {
                    ++(*file ? removed.listedGone : removed.listedFailed);
                    listed->erase(file);
                }
            }
        } else if (!platform::isMissing(error)) {
            walker.leftAlone(walker.displayPath(name), unreadableReason(error));
        }
    };
    // Emptied: the folder goes from its parent, if it still is the one that was emptied.
    actions.folderDone = [this, &walker, &paced](FolderHandle parent, NameRef name, const platform::FileIdentity &identity) {
        quint32 error = 0;
        if (parent == kNoFolder || !paced(0, [&] { return platform::removeEmptyFolder(parent, name, identity, &error); })) {
            if (parent == kNoFolder || !platform::isMissing(error))
                walker.leftAlone(walker.displayPath(name), unreadableReason(error));
        } else {
            ++removed.folders;
        }
    };
    // A folder that cannot be entered (no right to read it) goes if it is empty: removing it
    // needs only the right to change its parent. One whose identity was not read is asked for it
    // now; either way only an empty folder can go.
    actions.notEntered = [this, &paced](FolderHandle folder, NameRef name, const platform::FileIdentity *identity, quint32) {
        platform::FileIdentity now;
        quint32 error = 0;
        if (!identity && !platform::entryIdentity(folder, name, &now, &error))
            return false;
        const bool gone = paced(0, [&] { return platform::removeEmptyFolder(folder, name, identity ? *identity : now, &error); });
        removed.folders += gone ? 1 : 0;
        return gone;
    };
    // The work folder's place is checked before every entry, as the worker checks it before every
    // file; a stop asked from outside is taken there too.
    actions.stop = [this](bool) { return platform::stopRequested() || !checkWorkFolderInPlace(); };
    if (actions.stop(false)) {  // before the walk reads anything
        stopped = true;
        return false;
    }
    activeWalker = &walker;
    const bool complete = walker.walk(actions, FileList::kRootFolder);
    activeWalker = nullptr;
    stopped = walker.stopped();
    return complete;
}
