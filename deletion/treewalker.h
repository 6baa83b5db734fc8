#ifndef KESTRIN_DELETION_TREEWALKER_H
#define KESTRIN_DELETION_TREEWALKER_H

#include "deletion/folderchain.h"

#include <QString>
#include <QVector>

#include <functional>

class LeftBehind;

// One depth-first walk below an open folder, shared by the listing and the final removal. Each
// folder's entries are read in one go, then worked through in the order the system gave them;
// a sub-folder is walked where it is met. Folders are entered one name at a time, never through
// a link and never into another filesystem (FolderChain), and the walk goes back up through the
// folder it leaves, so its cost grows with the size of the tree, not with its depth squared.
//
// A folder that is not entered gets one of these warnings, with its path as the console shows it:
//   Not entered: "<path>" is a mount point of another filesystem; it stays, with what it holds.
//   Cannot read folder "<path>": <unreadableReason()>
// It is also noted in `leftBehind`, when one is given. A folder that is gone meanwhile is passed
// over.
class TreeWalker
{
public:
    struct Actions {
        // Which entries of a folder are walked; every one when unset.
        std::function<bool(const platform::FolderEntry &entry)> keep;
        // A sub-folder was entered below the folder tagged `parentTag`; returns its own tag.
        std::function<int(int parentTag, platform::NameRef name, const platform::FileIdentity &identity)> folderEntered;
        // An entry that is not a folder to walk, in the open folder `folder` tagged `folderTag`:
        // a file, a link, anything else; or, with `wasFolder`, a folder that has turned into a
        // link or a file since it was read.
        std::function<void(int folderTag, platform::FolderHandle folder, platform::NameRef name, bool wasFolder)> entry;
        // Every entry of the folder `name`, with the identity it was entered with, has been
        // walked; it is closed, and `parent` is the folder it stands in (kNoFolder when that
        // cannot be reached again as the same folder).
        std::function<void(platform::FolderHandle parent, platform::NameRef name, const platform::FileIdentity &identity)> folderDone;
    };

    // `root` is the caller's and stays open; `rootDisplay` is how the console shows it.
    TreeWalker(platform::FolderHandle root, const QString &rootDisplay, LeftBehind *leftBehind = nullptr);

    // Walks the whole tree. False when some folder was not entered or not read in full.
    bool walk(const Actions &actions, int rootTag = 0);

    // The path of the entry `name` of the folder being walked, as the console shows it.
    QString displayPath(platform::NameRef name) const;

    // Something that stays for `reason`: noted in `leftBehind`, when one was given, and the walk
    // is not complete. For the actions' own failures; no warning is given.
    void leftAlone(const QString &path, const QString &reason);

private:
    void read(int tag);
    void unreadable(const QString &path, quint32 error);

    FolderChain chain;
    QString rootDisplay;
    LeftBehind *leftBehind;
    const Actions *actions = nullptr;
    QVector<FolderEntries> levels;  // the folders being walked, outermost first
    bool complete = true;
};

// Why a folder or an entry could not be read or removed: the system's reason for `error`, or,
// for 0, that another folder was put in the place of the one that was read.
QString unreadableReason(quint32 error);

#endif
