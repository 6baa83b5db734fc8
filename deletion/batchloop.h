#ifndef KESTRIN_DELETION_BATCHLOOP_H
#define KESTRIN_DELETION_BATCHLOOP_H

#include "deletion/filelist.h"

#include <functional>

// What one single-file deletion came to.
struct DeletionResult {
    bool removed;
    qint64 elapsedMs;    // the removal call alone
    quint32 error = 0;   // why it was not removed: the system's code, 0 when its folder is no
                         // longer the one that was listed
    bool gone = false;   // with `removed`: it was no longer there, someone else removed it
    bool stop = false;   // the run stops here (asked to, or its folder was moved away): this
                         // file was not touched, and no other is
};

// What a deletion loop tells about each file once it is dealt with, with its size on disk before
// (0 when not known); without one, reportDeletion's console line.
using DeletionReport = std::function<void(const FileList::File &file, const DeletionResult &result, qint64 bytes)>;

// The three things the batch loop does to the world, so that the loop itself can be run against a
// made-up disk and clock; and what it tells.
struct BatchActions {
    std::function<double()> takeReading;                         // raw busy percent, 0 if none
    std::function<DeletionResult(const FileList::File &file)> deleteFile;
    std::function<void(unsigned long ms)> pause;
    std::function<qint64(const FileList::File &file)> fileBytes;  // may be empty: 0
    DeletionReport report;                                        // may be empty
    bool quiet = false;  // no "Disk usage:" line for each batch
};

// Tells `report` of one deletion, with the file's size before; without one, its console line
// (reportDeletion, deletion/runreport.h).
void tellDeletion(const DeletionReport &report, const FileList &files, const FileList::File &file,
                  const DeletionResult &result, qint64 bytes);

// The table pace, one deletion at a time, for whichever loop makes the deletions: the worker's
// over the list, or the final removal's over what is left. A batch starts with one reading, its
// "Disk usage:" report, and its size and pause from the table; once it is full (a file counted by
// what freeing it costs) comes its pause (4000 ms after a deletion that took longer than that).
class BatchPace
{
public:
    explicit BatchPace(BatchActions actions) : actions(std::move(actions)) {}

    // `bytes`: the size of the file about to go, which it is charged for (freeingCost).
    void beforeDeletion(qint64 bytes = 0);
    void afterDeletion(qint64 elapsedMs);
    // The pause after a batch that was started and not filled: the last one.
    void finish();

private:
    BatchActions actions;
    int left = 0;              // empty files' worth left in the batch that is open
    int charge = 1;            // what the deletion under way takes of it
    bool open = false;
    unsigned long pauseMs = 0;
};

// Deletes `files` in list order, batch by batch: one reading, its "Disk usage:" report, up to the
// paced number of deletions with a console line each, then one pause (also after the last batch).
// Returns once every entry has been tried, or at the first deletion that says stop; an empty
// list takes no reading and makes no pause. With `pace`, the caller's, the deletion goes on at
// that pace and its last batch is left open for the caller to go on with or finish.
void deleteInBatches(const FileList &files, const BatchActions &actions, BatchPace *pace = nullptr);

#endif
