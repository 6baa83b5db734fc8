/*
 * Lists a tree's files depth first, with a stack of its own in place of recursion, so that a deep
 * tree cannot exhaust the call stack. A folder is read whole into a level, whose entries are then
 * taken one at a time: files go into the list, folders are entered and become the next level. The
 * chain of folders has to move in step with that stack.
 */
#include "app/filelister.h"

#include "deletion/folderchain.h"

#include <QVector>

using platform::EntryKind;
using platform::FolderEntry;
using platform::NameRef;
using platform::OpenOutcome;

namespace {

class Lister
{
public:
    Lister(platform::FolderHandle root, const QString &rootDisplay) : list(rootDisplay), chain(root) {}

    FileList run()
    {
        read(FileList::kRootFolder);
        while (!levels.isEmpty()) {
            FolderEntries &level = levels.last();
            bool isFolder = false;
            NameRef name{nullptr, 0};
            if (!level.next(&isFolder, &name)) {
                levels.removeLast();
                // The root is depth 0, so two levels left mean depth 1; qMax covers the moment the
                // root's own level goes.
                chain.leaveTo(qMax(0, levels.size() - 1));
                continue;
            }
            if (!isFolder) {
                list.addFile(level.key, name);
                continue;
            }
            enter(level.key, name);
        }
        // A member would be copied without the move; it leaves the Lister spent after one run.
        return std::move(list);
    }

private:
    void enter(int parent, NameRef name)
    {
        quint32 error = 0;
        const OpenOutcome outcome = chain.enter(name, 0, &error);
        if (outcome == OpenOutcome::Opened) {
            // addFolder uses the name before read() appends a level, which can move the levels and
            // end references into them.
            read(list.addFolder(parent, name));
            return;
        }
        if (outcome == OpenOutcome::OtherFilesystem)
            warnMountPoint(list.displayPath(parent, name));
        else if (outcome == OpenOutcome::Failed && !platform::isMissing(error))
            warnUnreadableFolder(list.displayPath(parent, name), error);
        // NotAFolder: it became a link or a file since it was read; links are not listed.
    }

    // Reads the innermost folder of the chain into a new level.
    void read(int folder)
    {
        levels.append(FolderEntries());
        FolderEntries &level = levels.last();
        level.key = folder;
        quint32 error = 0;
        const platform::FolderHandle handle = chain.current(&error);
        // A hidden folder is dropped too, and everything below it goes unlisted.
        const auto keep = [&level](const FolderEntry &entry) {
            if (!entry.hidden && !entry.link && entry.kind != EntryKind::Other)
                level.add(entry);
        };
        // After a failure the level stays, with whatever was read so far, and run() still works
        // through it.
        if (handle == platform::kNoFolder || !platform::readFolder(handle, keep, &error))
            warnUnreadableFolder(list.folderDisplayPath(folder), error);
        chain.letGoOfCurrent();
    }

    FileList list;
    FolderChain chain;
    QVector<FolderEntries> levels;  // the folders being listed, outermost first
};

}  // namespace

FileList listFiles(platform::FolderHandle root, const QString &rootDisplay)
{
    return Lister(root, rootDisplay).run();
}
