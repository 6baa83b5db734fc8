#ifndef KESTRIN_DELETION_DRYRUN_H
#define KESTRIN_DELETION_DRYRUN_H

#include "deletion/pacing.h"
#include "platform/folderhandle.h"

#include <QString>

class LeftBehind;

// What a run would find below an open folder, counted in one walk that touches nothing: the files
// a run would list and delete one by one, and what it would leave to the final removal.
struct TreeCounts {
    qint64 listedFiles = 0;  // regular files that are not hidden and not in a hidden folder
    qint64 hiddenFiles = 0;  // hidden regular files, and any in a hidden folder
    qint64 links = 0;        // links of any kind, removed themselves
    qint64 others = 0;       // anything else: devices, pipes, sockets
    qint64 folders = 0;      // below the folder, hidden ones too
    qint64 bytes = 0;        // what removing all of it would free (platform::entryBytes)
    qint64 batchPlaces = 0;  // the places its entries take in the table pace's batches: one a
                             // folder, batchPlacesOf(its bytes) a file
};

// Walks the whole tree below `root` as the final removal would (never through a link, never into
// another filesystem: such a folder and one that cannot be read get the walk's warning and are
// noted in `leftBehind`), counting what it holds. A stop asked meanwhile ends the walk.
TreeCounts countTree(platform::FolderHandle root, const QString &rootDisplay, LeftBehind *leftBehind);

// How long the table pace would take for `entries` single removals at a disk busy `reading`
// percent the whole time: one batch and its pause after every batch of the table's size, plus
// `perEntryMs` for each removal itself.
qint64 tablePaceEstimateMs(qint64 entries, double reading, double perEntryMs = 0);

#endif
