#ifndef KESTRIN_DELETION_FOLDERTREE_H
#define KESTRIN_DELETION_FOLDERTREE_H

#include "deletion/filelist.h"
#include "deletion/folderchain.h"
#include "deletion/treewalker.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QVarLengthArray>

#include <functional>

class LeftBehind;

// The pace of single removals, for the final removal to go at the pace of the listed files: what
// to do before each removal (wait; `bytes` is what the entry takes on disk) and after it.
struct RemovalPace {
    std::function<void(qint64 bytes)> before;
    std::function<void(qint64 elapsedMs)> after;
};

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
    // below it and how the console shows them. `inPlace`, when given, tells whether the work
    // folder still stands where the run put it; once it does not, nothing more is deleted.
    // The work folder's place is checked before every file. `recheckMs`: how often the chain of
    // folders down to the file in hand is checked again while the deletion stays in one folder; it
    // is always checked when the deletion goes to another folder, and after a pause.
    static constexpr qint64 kRecheckMs = 100;
    FolderTree(platform::FolderHandle root, const FileList &list, std::function<bool()> inPlace = {},
               qint64 recheckMs = kRecheckMs);

    enum class Outcome {
        Removed,
        Gone,            // it, or its folder, was no longer there: nothing to do
        Failed,          // see the error
        WorkFolderMoved  // the work folder no longer stands where the run put it: stop
    };

    // The open work folder.
    platform::FolderHandle rootFolder() const { return root; }

    // Deletes one listed file. The folders on its way stay open for the next file, so a list in
    // listing order opens each folder once. Its folder is entered only while it is still linked
    // below the work folder, as listed: a folder moved out of the tree is left alone (Failed,
    // `*error` 0). A folder moved elsewhere inside the tree
    // (renamed, say), or something else put at a listed folder's name, is not where it was
    // listed: its files are Gone from there, and go with the final removal. Failed also with the
    // system's reason.
    Outcome removeFile(const FileList::File &file, quint32 *error = nullptr);

    // Enters the folder of a listed file as removeFile does, with the checks of the folders on
    // the way (the deletion that follows finds it entered, and makes the others), and returns
    // the space the file takes on disk, in bytes; 0 when it cannot be told or its folder is not
    // to be entered. Deletes nothing.
    qint64 enterAndMeasure(const FileList::File &file);

    // True once the work folder was found moved away from where the run put it.
    bool workFolderMoved() const { return moved; }

    // The listed folders found moved out of the tree, as the console shows them: what they hold
    // was left alone, and stays elsewhere. (One found covered by a mount is not among
    // them: it is still in the tree, for the final removal.)
    QStringList movedOutFolders() const;

    // Time has passed (a pause): the next file checks the folders on its way again, wherever it is.
    void recheckSoon()
    {
        recheckDue = true;
        if (activeWalker)
            activeWalker->recheckSoon();
    }

    // True when the work folder still stands where the run put it (always, when the caller gave
    // no way to tell); remembers the answer for workFolderMoved().
    bool checkWorkFolderInPlace();

    // Removes everything below root: files, links themselves, folders depth first. A mount point
    // of another filesystem is left standing, and a folder that cannot be read is left (unless it
    // is empty: then it goes); each with a warning that names it. Everything that stays is noted
    // in `leftBehind` with its reason, when one is given. It does not start, and it ends before
    // the next entry, when the work folder is found moved away or a stop is asked
    // (platform/stoprequest.h); removalStopped() then says so. True when nothing is left below
    // root. With `pace`, every removal (a file, a link, a folder) goes at that pace.
    bool removeContents(LeftBehind *leftBehind = nullptr, const RemovalPace *pace = nullptr);

    // True when the last removeContents() ended early: moved away, or asked to stop.
    bool removalStopped() const { return stopped; }

    // What removeContents() removed: files and links, folders, and what the files took on disk.
    // Among the files, the listed ones that removeFile() had not removed, by what it had said of
    // them: a file is counted once, by what finally became of it.
    struct Removed {
        qint64 files = 0;
        qint64 folders = 0;
        qint64 bytes = 0;
        qint64 listedGone = 0;    // said Gone: moved elsewhere inside the tree
        qint64 listedFailed = 0;  // said Failed: gone with the final removal after all
    };
    const Removed &removedByRemoval() const { return removed; }

private:
    // The folder of `file`, entered with every check a deletion makes (`toDelete`; else those of
    // the folders on the way alone: the work folder's place and the alarm are looked at by the
    // deletion right after); kNoFolder, with `*outcome` and `*error` saying why, when it is not to
    // be entered.
    platform::FolderHandle reach(const FileList::File &file, Outcome *outcome, quint32 *error, bool toDelete = true);
    platform::FolderHandle enterFolder(int folder, bool recheck, quint32 *error);
    // Notes a listed file removeFile() did not remove, for the final removal's count.
    void noteNotRemoved(const FileList::File &file, Outcome outcome);
    // The tag the final removal gives a folder it enters: the listed folder with that identity
    // among those with files not removed, else -1.
    int listedFolderTag(const platform::FileIdentity &identity) const;
    // True when `folder` is one of `folders` or lies below one.
    template <typename Folders>
    bool below(const Folders &folders, int folder) const
    {
        return list.findUp(folder, [&folders](int at) { return folders.contains(at); }) != FileList::kRootFolder;
    }

    platform::FolderHandle root;
    const FileList &list;
    // Rings when a folder the deletion entered is moved or removed: the next file checks the
    // whole way at once, below the kept levels too, instead of at the next timed check.
    platform::MoveAlarm alarm;
    FolderChain chain;           // keyed by the list's folder numbers
    int chainFolder = FileList::kRootFolder;  // the folder the chain stands in, -1 when unknown
    QVarLengthArray<int, 64> path;
    std::function<bool()> inPlace;
    const qint64 recheckMs;
    bool moved = false;
    bool stopped = false;
    Removed removed;
    bool recheckDue = false;
    bool fullCheckDue = false;   // the alarm rang: the let-go levels are checked too
    TreeWalker *activeWalker = nullptr;  // the final removal's walk, while it runs
    QHash<int, bool> movedOut;  // listed folders found moved out of the tree: true when covered by a mount
    // Listed folders found removed by someone else while in use, or moved elsewhere in the tree:
    // their files are not where they were listed.
    QSet<int> goneFolders;
    // Listed files removeFile() did not remove, by folder and name: true when it said Gone.
    QHash<int, QHash<QByteArray, bool>> notRemoved;
    // The folders of notRemoved by their identity, while the final removal runs.
    QHash<QPair<quint64, quint64>, int> notRemovedByIdentity;
    QElapsedTimer sinceCheck;  // since the place and the chain were last checked
};

#endif
