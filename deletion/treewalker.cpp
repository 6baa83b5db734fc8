#include "deletion/treewalker.h"

#include "deletion/filelist.h"
#include "deletion/leftbehind.h"
#include "platform/escapedtext.h"

#include <QDebug>

using platform::FolderHandle;
using platform::kNoFolder;
using platform::NameRef;
using platform::OpenOutcome;

QString unreadableReason(quint32 error)
{
    return error ? platform::errorText(error) : QStringLiteral("another folder took its place");
}

QString movedOutReason(bool covered)
{
    return covered ? QStringLiteral("covered by a mount during the run") : QStringLiteral("moved out of the folder during the run");
}

void warnLeftAlone(const QString &path, bool covered)
{
    if (covered)
        qWarning() << "Left alone:" << platform::quoted(path) << "was covered by a mount while kestrin worked in it; nothing under the mount is touched.";
    else
        qWarning() << "Left alone:" << platform::quoted(path) << "was moved out of the folder while kestrin worked in it.";
}

TreeWalker::TreeWalker(FolderHandle root, const QString &rootDisplay, LeftBehind *leftBehind)
    : chain(root), rootDisplay(rootDisplay), leftBehind(leftBehind)
{
}

QString TreeWalker::levelPath(int level) const
{
    QString path = rootDisplay;
    for (int at = 1; at <= level; ++at)
        appendDisplayName(&path, platform::displayForm(chain.nameAt(at)));
    return path;
}

QString TreeWalker::displayPath(NameRef name) const
{
    QString path = levelPath(chain.depth());
    if (name.size)
        appendDisplayName(&path, platform::displayForm(name));
    return path;
}

void TreeWalker::leftAlone(const QString &path, const QString &reason)
{
    complete = false;
    if (leftBehind)
        leftBehind->add(path, reason);
}

void TreeWalker::unreadable(const QString &path, quint32 error)
{
    const QString reason = unreadableReason(error);
    qWarning().nospace() << "Cannot read folder " << platform::quoted(path) << ": " << qUtf8Printable(reason);
    leftAlone(path, reason);
}

// Reads the innermost folder of the chain into a new level. Each sub-folder is kept with its
// identity as read now, which is what it must still be when it is entered.
void TreeWalker::read(int tag)
{
    levels.append(FolderEntries());
    FolderEntries &level = levels.last();
    level.key = tag;
    quint32 error = 0;
    const FolderHandle folder = chain.current(&error);
    const auto add = [this, &level, folder, tag](const platform::FolderEntry &entry) {
        if (actions->keep && !actions->keep(tag, entry))
            return;
        if (entry.kind != platform::EntryKind::Folder || entry.link) {
            level.add(entry);
            return;
        }
        platform::FileIdentity identity;
        quint32 statError = 0;
        if (platform::entryIdentity(folder, entry.name, &identity, &statError))
            level.add(entry, &identity);
        else if (!platform::isMissing(statError))  // gone already: nothing to walk
            level.add(entry);
    };
    if (folder == kNoFolder || !platform::readFolder(folder, add, &error))
        unreadable(displayPath(NameRef{"", 0}), error);
}

// Checks that every folder the walk stands in is still linked where it was entered. A folder moved
// out of the tree is left alone, with everything below it: its levels are emptied and given up.
bool TreeWalker::stillLinked()
{
    const int unlinked = chain.unlinkedLevel();
    sinceCheck.restart();
    recheckDue = false;
    if (unlinked == 0)
        return true;
    // Removed by someone else while the walk was in it: what it held is gone, nothing stays.
    // Moved elsewhere inside the tree: the walk meets it there, or its new folder stays, named.
    // Moved out: it stays, with everything below it, and is named.
    // Covered by a mount: still where it was, but out of every walk's reach; it stays, named.
    const bool covered = chain.coveredAt(unlinked);
    if (covered || (!chain.removedFrom(unlinked) && !chain.withinRoot(unlinked))) {
        const QString path = levelPath(unlinked);
        warnLeftAlone(path, covered);
        leftAlone(path, movedOutReason(covered));
    }
    for (int level = unlinked; level < levels.size(); ++level) {
        levels[level].abandoned = true;
        levels[level].clear();
    }
    return false;
}

// Asks the caller whether the walk stops here, before an entry (`beforeFolder`: a sub-folder) or
// before a folder walked through is removed. A stop leaves the walk incomplete.
bool TreeWalker::stopAsked(bool beforeFolder)
{
    if (!actions->stop || !actions->stop(beforeFolder))
        return false;
    wasStopped = true;
    complete = false;
    return true;
}

// The innermost folder has been walked through: the walk leaves it and, unless it was given up,
// hands it to folderDone from the folder above. False when the walk ends: the work folder's own
// level was the last, or the walk was stopped.
bool TreeWalker::leaveWalkedFolder()
{
    bool abandoned = levels.last().abandoned;
    levels.removeLast();
    if (levels.isEmpty())
        return false;
    // The folder just emptied is removed from the one above only if the walk may go on and every
    // folder down to it is still linked where it was entered.
    if (stopAsked(false))
        return false;
    if (!abandoned && (recheckDue || sinceCheck.elapsed() >= kRecheckMs) && !stillLinked())
        abandoned = true;
    const platform::NativeString folderName = chain.nameAt(chain.depth());
    const platform::FileIdentity identity = chain.identityAt(chain.depth());
    chain.leaveTo(chain.depth() - 1);
    if (actions->folderDone && !abandoned) {
        quint32 error = 0;
        actions->folderDone(chain.current(&error), platform::nameRef(folderName), identity);
    }
    return true;
}

// Enters the sub-folder `name` of the innermost folder, which must still be the folder read
// (`readIdentity`), and reads it; or leaves it alone (another filesystem, unreadable), or hands it
// to notEntered. False when it is no folder any more (a link or a file since it was read): it is
// then an entry like any other.
bool TreeWalker::enterSubfolder(int tag, NameRef name, const platform::FileIdentity *readIdentity)
{
    quint32 error = 0;
    const OpenOutcome outcome = chain.enter(name, 0, &error, readIdentity);
    switch (outcome) {
    case OpenOutcome::Opened:
        read(actions->folderEntered ? actions->folderEntered(tag, name, chain.identityAt(chain.depth())) : 0);
        return true;
    case OpenOutcome::OtherFilesystem: {
        const QString path = displayPath(name);
        qWarning() << "Not entered:" << platform::quoted(path) << "is a mount point of another filesystem; it stays, with what it holds.";
        leftAlone(path, QStringLiteral("a mount point of another filesystem"));
        return true;
    }
    case OpenOutcome::OtherFolder:  // another put at its name since it was read: not entered
    case OpenOutcome::Failed: {
        if (platform::isMissing(error))  // gone meanwhile: nothing to walk
            return true;
        // Not to be entered (say no right to read it), but perhaps to be dealt with from here: an
        // empty folder goes with the right to change the folder it stands in.
        quint32 here = 0;
        const FolderHandle parent = error ? chain.current(&here) : kNoFolder;
        if (parent == kNoFolder || !actions->notEntered || !actions->notEntered(parent, name, readIdentity, error))
            unreadable(displayPath(name), error);
        return true;
    }
    case OpenOutcome::NotAFolder:
        break;
    }
    return false;
}

// Hands the entry `name` of the innermost folder to the caller, through that folder as it stands
// now; when it can no longer be reached as the folder that was read, nothing more in it is touched.
void TreeWalker::passEntry(int tag, NameRef name, bool isFolder)
{
    quint32 error = 0;
    const FolderHandle folder = chain.current(&error);
    if (folder == kNoFolder) {
        unreadable(displayPath(NameRef{"", 0}), error);
        levels.last().clear();
        return;
    }
    if (actions->entry)
        actions->entry(tag, folder, name, isFolder);
}

bool TreeWalker::walk(const Actions &walkActions, int rootTag)
{
    actions = &walkActions;
    complete = true;
    wasStopped = false;
    chain.leaveTo(0);
    levels.clear();
    sinceCheck.start();
    read(rootTag);
    while (!levels.isEmpty()) {
        const int tag = levels.last().key;
        bool isFolder = false;
        NameRef name{nullptr, 0};
        const platform::FileIdentity *readIdentity = nullptr;
        if (!levels.last().next(&isFolder, &name, &readIdentity, &passedPlace)) {
            if (!leaveWalkedFolder())
                break;
            continue;
        }
        if (stopAsked(isFolder))
            break;
        if ((isFolder || recheckDue || sinceCheck.elapsed() >= kRecheckMs) && chain.depth() > 0 && !stillLinked())
            continue;
        if (isFolder && enterSubfolder(tag, name, readIdentity))
            continue;
        passEntry(tag, name, isFolder);
    }
    chain.leaveTo(0);
    actions = nullptr;
    return complete;
}
