#include "deletion/treewalker.h"

#include "deletion/filelist.h"
#include "deletion/leftbehind.h"

#include <QDebug>

using platform::FolderHandle;
using platform::kNoFolder;
using platform::NameRef;
using platform::OpenOutcome;

QString unreadableReason(quint32 error)
{
    return error ? platform::errorText(error) : QStringLiteral("another folder took its place");
}

TreeWalker::TreeWalker(FolderHandle root, const QString &rootDisplay, LeftBehind *leftBehind)
    : chain(root), rootDisplay(rootDisplay), leftBehind(leftBehind)
{
}

QString TreeWalker::displayPath(NameRef name) const
{
    QString path = rootDisplay;
    for (int level = 1; level <= chain.depth(); ++level)
        appendDisplayName(&path, platform::displayForm(chain.nameAt(level)));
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
    qWarning().nospace() << "Cannot read folder " << path << ": " << qUtf8Printable(reason);
    leftAlone(path, reason);
}

// Reads the innermost folder of the chain into a new level.
void TreeWalker::read(int tag)
{
    levels.append(FolderEntries());
    FolderEntries &level = levels.last();
    level.key = tag;
    quint32 error = 0;
    const FolderHandle folder = chain.current(&error);
    const auto add = [this, &level](const platform::FolderEntry &entry) {
        if (!actions->keep || actions->keep(entry))
            level.add(entry);
    };
    if (folder == kNoFolder || !platform::readFolder(folder, add, &error))
        unreadable(displayPath(NameRef{"", 0}), error);
}

bool TreeWalker::walk(const Actions &walkActions, int rootTag)
{
    actions = &walkActions;
    complete = true;
    chain.leaveTo(0);
    levels.clear();
    read(rootTag);
    while (!levels.isEmpty()) {
        const int tag = levels.last().key;
        bool isFolder = false;
        NameRef name{nullptr, 0};
        if (!levels.last().next(&isFolder, &name)) {
            levels.removeLast();
            if (levels.isEmpty())
                break;
            const platform::NativeString folderName = chain.nameAt(chain.depth());
            const platform::FileIdentity identity = chain.identityAt(chain.depth());
            chain.leaveTo(chain.depth() - 1);
            if (actions->folderDone) {
                quint32 error = 0;
                actions->folderDone(chain.current(&error), platform::nameRef(folderName), identity);
            }
            continue;
        }
        quint32 error = 0;
        if (isFolder) {
            const OpenOutcome outcome = chain.enter(name, 0, &error);
            if (outcome == OpenOutcome::Opened) {
                read(actions->folderEntered ? actions->folderEntered(tag, name, chain.identityAt(chain.depth())) : 0);
                continue;
            }
            if (outcome == OpenOutcome::OtherFilesystem) {
                const QString path = displayPath(name);
                qWarning() << "Not entered:" << path << "is a mount point of another filesystem; it stays, with what it holds.";
                leftAlone(path, QStringLiteral("a mount point of another filesystem"));
                continue;
            }
            if (outcome == OpenOutcome::Failed) {
                if (!platform::isMissing(error))  // gone meanwhile: nothing to walk
                    unreadable(displayPath(name), error);
                continue;
            }
            // NotAFolder: it became a link or a file since it was read.
        }
        const FolderHandle folder = chain.current(&error);
        if (folder == kNoFolder) {
            // The folder can no longer be reached as the one that was read: nothing more in it
            // is touched.
            unreadable(displayPath(NameRef{"", 0}), error);
            levels.last() = FolderEntries();
            levels.last().key = tag;
            continue;
        }
        if (actions->entry)
            actions->entry(tag, folder, name, isFolder);
    }
    chain.leaveTo(0);
    actions = nullptr;
    return complete;
}
