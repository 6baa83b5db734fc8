#ifndef KESTRIN_DELETION_TREEWALKER_H
#define KESTRIN_DELETION_TREEWALKER_H

#include "deletion/folderchain.h"

#include <QElapsedTimer>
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
// over. A sub-folder is entered only if it is still the folder that was read (its identity then),
// and only while every folder above it is still linked below the root where it was entered: a
// folder moved out of the tree meanwhile (or hidden under a mount made on it) is left alone with
// what it holds, with the warning
//   Left alone: "<path>" was moved out of the folder while kestrin worked in it.
//   Left alone: "<path>" was covered by a mount while kestrin worked in it; nothing under the mount is touched.
class TreeWalker
{
public:
    struct Actions {
        // Which entries of the folder tagged `folderTag` are walked; every one when unset.
        std::function<bool(int folderTag, const platform::FolderEntry &entry)> keep;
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
        // A sub-folder of the open `folder` that could not be entered for the system's reason
        // `error` (not because it is gone), with the identity it was read with (null when that
        // could not be told). True when it was dealt with, so that no warning is given.
        std::function<bool(platform::FolderHandle folder, platform::NameRef name, const platform::FileIdentity *identity,
                           quint32 error)> notEntered;
        // Asked before each entry (`enteringFolder` when it is a sub-folder to walk): true ends
        // the walk there.
        std::function<bool(bool enteringFolder)> stop;
    };

    // How often the folders above the one being walked are checked to be still linked while the
    // walk stays in one folder; they are always checked before a sub-folder is entered.
    static constexpr qint64 kRecheckMs = 100;

    // `root` is the caller's and stays open; `rootDisplay` is how the console shows it.
    TreeWalker(platform::FolderHandle root, const QString &rootDisplay, LeftBehind *leftBehind = nullptr);

    // Walks the whole tree. False when some folder was not entered or not read in full, or the
    // walk was stopped.
    bool walk(const Actions &actions, int rootTag = 0);

    // True when the last walk ended because `stop` said so.
    bool stopped() const { return wasStopped; }

    // Time has passed (a pause): the folders above are checked again before the next entry.
    void recheckSoon() { recheckDue = true; }

    // The place of the entry last handed to `entry`, as it was read (platform::FolderEntry).
    quint64 entryPlace() const { return passedPlace; }

    // The path of the entry `name` of the folder being walked, as the console shows it.
    QString displayPath(platform::NameRef name) const;

    // Something that stays for `reason`: noted in `leftBehind`, when one was given, and the walk
    // is not complete. For the actions' own failures; no warning is given.
    void leftAlone(const QString &path, const QString &reason);

private:
    void read(int tag);
    void unreadable(const QString &path, quint32 error);
    bool stillLinked();
    bool stopAsked(bool beforeFolder);
    bool leaveWalkedFolder();
    bool enterSubfolder(int tag, platform::NameRef name, const platform::FileIdentity *readIdentity);
    void passEntry(int tag, platform::NameRef name, bool isFolder);
    QString levelPath(int level) const;

    FolderChain chain;
    QString rootDisplay;
    LeftBehind *leftBehind;
    const Actions *actions = nullptr;
    QVector<FolderEntries> levels;  // the folders being walked, outermost first
    bool complete = true;
    bool wasStopped = false;
    bool recheckDue = false;
    quint64 passedPlace = 0;
    QElapsedTimer sinceCheck;  // since the folders above were last checked to be linked
};

// Why a folder or an entry could not be read or removed: the system's reason for `error`, or,
// for 0, that another folder was put in the place of the one that was read.
QString unreadableReason(quint32 error);

// Why a folder of the tree stayed that was moved out of it while the run worked in it, or, with
// `covered`, hidden under a mount made on it then; and the warning that says so at once.
QString movedOutReason(bool covered = false);
void warnLeftAlone(const QString &path, bool covered);

#endif
