#ifndef KESTRIN_DELETION_ADAPTIVELOOP_H
#define KESTRIN_DELETION_ADAPTIVELOOP_H

#include "deletion/adaptivepace.h"
#include "deletion/batchloop.h"
#include "deletion/filelist.h"
#include "platform/diskmeter.h"

#include <functional>

// What the adaptive loop does to the world, so that it can be run against a made-up disk and
// clock: the table's deletion, plus a clock, a sleep, a file's size and the disk's signal.
struct AdaptiveActions {
    std::function<qint64()> nowMs;                                   // a monotonic clock
    std::function<void(qint64 ms)> sleep;                            // also writes out the console
    std::function<qint64(const FileList::File &file)> fileBytes;     // 0 when it cannot be told
    std::function<DeletionResult(const FileList::File &file)> deleteFile;
    std::function<bool(platform::DiskReading *reading)> readDisk;   // the window since the last read
};

// Deletes `files` in list order at the pace `pace` gives, fed with the disk's request time per
// window of at least 100 ms, and with a quiet window (no deletion, its busy time read too)
// whenever the pace asks for a new baseline. Every file gets its console line as in the table
// pace; once a second a line gives the rate, the signal, and the quiet window's readings:
//   Pace: 1250 files/s, signal 0.061 (quiet 0.057, busy 81%)
// Without a signal the pace cannot adapt: it says so once and keeps its starting rate.
void deleteAdaptively(const FileList &files, AdaptivePace *pace, const AdaptiveActions &actions);

#endif
