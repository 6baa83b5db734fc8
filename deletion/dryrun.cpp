/*
 * Walks a folder tree with callbacks that only count, tallying entries, bytes and batch places,
 * and estimates how long the table pace would take over a number of entries. The callbacks share
 * two lists indexed by folder tag, which pass hiddenness down from a folder to whatever lies below
 * it. A folder has to go through keep before folderEntered, since keep records the hidden names
 * that folderEntered looks up.
 */
#include "deletion/dryrun.h"

#include "deletion/treewalker.h"
#include "platform/stoprequest.h"

#include <QSet>
#include <QVector>

#include <cmath>

using platform::EntryKind;
using platform::FolderEntry;
using platform::NameRef;

TreeCounts countTree(platform::FolderHandle root, const QString &rootDisplay, LeftBehind *leftBehind)
{
    TreeCounts counts;
    // Per folder tag: whether it is hidden or lies in a hidden folder, and the names of its hidden
    // sub-folders (read before they are entered).
    QVector<bool> inHidden{false};
    // Index 0 in both lists is the root, the tag handed to walk; it starts as not hidden, whatever
    // its own attributes say.
    QVector<QSet<QByteArray>> hiddenFolders(1);
    TreeWalker walker(root, rootDisplay, leftBehind);
    TreeWalker::Actions actions;
    actions.keep = [&](int tag, const FolderEntry &entry) {
        if (entry.kind == EntryKind::Folder && !entry.link) {
            ++counts.folders;
            if (entry.hidden)
                hiddenFolders[tag].insert(QByteArray(entry.name.data, entry.name.size));
        } else if (entry.link) {
            ++counts.links;
        } else if (entry.kind == EntryKind::File) {
            ++(entry.hidden || inHidden.at(tag) ? counts.hiddenFiles : counts.listedFiles);
        } else {
            ++counts.others;
        }
        return true;
    };
    actions.folderEntered = [&](int parent, NameRef name, const platform::FileIdentity &) {
        const bool hidden = inHidden.at(parent) || hiddenFolders.at(parent).contains(QByteArray::fromRawData(name.data, name.size));
        hiddenFolders[parent].remove(QByteArray::fromRawData(name.data, name.size));
        inHidden.append(hidden);
        hiddenFolders.append(QSet<QByteArray>());
        // The new folder's tag is its index in both lists, so they must grow together.
        return inHidden.size() - 1;
    };
    actions.entry = [&](int, platform::FolderHandle folder, NameRef name, bool) {
        const qint64 bytes = platform::entryBytes(folder, name);
        counts.bytes += bytes;
        counts.batchPlaces += batchPlacesOf(bytes);
    };
    actions.stop = [](bool) { return platform::stopRequested(); };
    walker.walk(actions, 0);
    counts.batchPlaces += counts.folders + 1;  // the folders, and the folder itself
    return counts;
}

qint64 tablePaceEstimateMs(qint64 entries, double reading, double perEntryMs)
{
    if (entries <= 0)
        return 0;
    const PacingStep step = pacingFor(clampReading(reading));
    // Rounds up, because a part-filled last batch has its pause too: 250 entries at a batch size
    // of 100 give 349 / 100 = 3 batches.
    const qint64 batches = (entries + step.batchSize - 1) / step.batchSize;
    return batches * qint64(step.pauseMs) + qint64(std::ceil(double(entries) * std::max(0.0, perEntryMs)));
}
