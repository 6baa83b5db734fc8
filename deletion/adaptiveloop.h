#ifndef KESTRIN_DELETION_ADAPTIVELOOP_H
#define KESTRIN_DELETION_ADAPTIVELOOP_H

#include "deletion/adaptivepace.h"
#include "deletion/batchloop.h"
#include "deletion/filelist.h"
#include "platform/diskmeter.h"
#include "platform/journalmeter.h"

#include <functional>

// What the adaptive loop does to the world, so that it can be run against a made-up disk and
// clock: the table's deletion, plus a clock, a sleep, a file's size and the disk's signal.
struct AdaptiveActions {
    std::function<qint64()> nowMs;                                   // a monotonic clock
    std::function<void(qint64 ms)> sleep;  // also writes out the console; cut short by a stop
    std::function<qint64(const FileList::File &file)> fileBytes;     // 0 when it cannot be told
    std::function<DeletionResult(const FileList::File &file)> deleteFile;
    std::function<bool(platform::DiskReading *reading)> readDisk;   // the window since the last read
    // The journal's commits so far, where the folder's filesystem has one; may be empty.
    std::function<bool(platform::JournalCommits *commits)> readJournal;
    DeletionReport report;  // may be empty
    bool quiet = false;     // no "Pace:" line each second
};

// The adaptive pace, one deletion at a time, for whichever loop makes the deletions: the worker's
// over the list, or the final removal's over what is left. The first deletion starts it: the
// first reading and, when due, a quiet window; before each deletion it waits as `pace` asks
// (between batches, reading the disk each window of the pause: the first holds the batch, the
// later ones are quiet), after each one it reads the disk once a window is over, takes a quiet
// window when one is due, and gives the "Pace:" line as a batch begins (within a long batch, once
// a second).
// `fileBytes` and `deleteFile` of the actions are not used here.
class AdaptiveGate
{
public:
    AdaptiveGate(AdaptivePace *pace, AdaptiveActions actions) : pace(pace), actions(std::move(actions)) {}

    void beforeDeletion(qint64 bytes);
    void afterDeletion(qint64 elapsedMs);

private:
    void start();
    // The signals over the window since the last read: false when the disk gives none. The
    // commit time is 0 where no journal is read or no commit ended in the window.
    bool readSignals(PaceSignals *signal, double *busyPercent = nullptr);
    // One window with nothing deleted, for the quiet levels; returns its busy percent. The read
    // before it closes the window that ran until now, so that the quiet reading covers the quiet
    // time alone.
    double takeQuietWindow(qint64 windowMs);
    // A quiet window when the pace asks for one; the next window starts after it.
    void takeQuietWindowIfDue();
    // A pause before a batch, read a window at a time: the window that holds the last batch is
    // one with deletions, the last one before the next batch a quiet window.
    void pauseReading(qint64 ms);
    // Ends the window since windowStart: read, and handed to the pace as one with deletions, or,
    // where `quietCounts`, as a quiet one when neither it nor the window before held any.
    void closeWindow(bool quietCounts = true);
    void reportPace(qint64 now) const;
    void reportSinceLast(qint64 now);

    AdaptivePace *pace;
    AdaptiveActions actions;
    bool started = false;
    bool haveSignal = false;
    PaceSignals signal;
    double quietBusy = 0;
    qint64 windowStart = 0;
    qint64 lastReport = 0;
    qint64 batchStart = 0;  // when the last pause before a batch ended
    qint64 deletedSinceReport = 0;
    int deletedInWindow = 0;
    qint64 lastDeletingMs = -1;  // when the last window with deletions was read
    bool deletedInLastWindow = true;
    bool batchAwaitingData = false;  // the last batch's windows showed nothing yet
    platform::JournalCommits lastJournal;
    bool journalRead = false;
};

// Deletes `files` at the pace `gate` gives: in place order where the list kept places
// (FileList::PlaceOrderReader: the filesystem then reads its records of the files once for many
// files, not once for each), in list order where not. The pace is fed with the disk's request
// time (and the journal's commit time, where there is one) per window of at least 100 ms, and
// with a quiet window (no deletion, its busy time read too) whenever the pace asks for new
// baselines. Every file gets its console line as in the table pace; as each batch begins (at
// most twice a second; within a batch longer than half a second, once a second) a line gives
// the rate since the last,
// the signal, and the quiet window's readings, with the journal's after them where it is read:
//   Pace: 1250 files/s, signal 0.061 (quiet 0.057, busy 81%), journal commit 1.2 ms (quiet 0.9)
// Without a signal the pace cannot adapt: it says so once and keeps its starting rate. The gate is
// the caller's, so that the final removal can go on at the same pace.
void deleteAdaptively(const FileList &files, AdaptiveGate *gate, const AdaptiveActions &actions);

#endif
