#include "deletion/filelister.h"

#include "deletion/treewalker.h"
#include "platform/stoprequest.h"

using platform::EntryKind;
using platform::FolderEntry;
using platform::NameRef;

FileList listFiles(platform::FolderHandle root, const QString &rootDisplay, bool withPlaces)
{
    FileList list(rootDisplay, withPlaces);
    TreeWalker walker(root, rootDisplay);
    TreeWalker::Actions actions;
    actions.keep = [](int, const FolderEntry &entry) {
        return !entry.hidden && !entry.link && entry.kind != EntryKind::Other;
    };
    actions.folderEntered = [&list](int parent, NameRef name, const platform::FileIdentity &identity) {
        return list.addFolder(parent, name, &identity);
    };
    actions.entry = [&list, &walker](int folder, platform::FolderHandle, NameRef name, bool wasFolder) {
        if (!wasFolder)  // one that turned into a link or a file since it was read is not listed
            list.addFile(folder, name, walker.entryPlace());
    };
    // Listing touches nothing, so a stop asked meanwhile ends it at once.
    actions.stop = [](bool) { return platform::stopRequested(); };
    walker.walk(actions, FileList::kRootFolder);
    return list;
}
