#ifndef KESTRIN_DELETION_ADAPTIVEPACE_H
#define KESTRIN_DELETION_ADAPTIVEPACE_H

#include <QVector>
#include <QtGlobal>

#include <algorithm>

// The adaptive pace: a deletion rate that rises while a load signal stays near its quiet
// baseline and halves when the signal rises above it (additive increase, multiplicative
// decrease), spent through a token bucket. A plain value type, driven by the caller's clock, so
// that it can be run against recorded or made-up signal traces.
//
//  - The signal is any reading where higher means the foreground is waiting more: it is only
//    ever compared with its own quiet baseline, never with a fixed figure.
//  - The baseline is the signal while kestrin deletes nothing: the caller takes a brief quiet
//    window from time to time (quietWindowDue) and hands in what it read there (observeQuiet).
//    It is the lowest of the last few quiet readings, as delay-based transports keep their base
//    delay: the writes kestrin's own deletions leave for later can raise one quiet window, not
//    the baseline.
//  - A window without data holds the rate: a reading of 0 (no request completed in it, as
//    between a bursty foreground's commits) is neither load nor quiet, and neither is any reading
//    before the first baseline. The rate changes once per reading, whatever the window's length,
//    so that a long window (after a slow deletion) grows it no more than a short one.
//  - Several quiet windows in a row with nothing else on the disk say that nobody else uses it:
//    the rate goes to the maximum, and no reading counts as load until a quiet window shows
//    someone again. Those windows then come every second, and one that shows someone takes the
//    rate back to the start rate at once: a foreground that starts beside a full-speed deletion
//    waits at most about a second.
//  - A file costs one token plus one for every `bytesPerToken` bytes of it, so a tree of large
//    files (freeing their extents costs the disk more) goes slower than one of empty files.
//  - Beside a foreground that keeps the disk busy, the rate stays under `besideBusyMaxRate`.
//  - The rate never falls below `minRate` (the run always ends), nor below the table pace's rate
//    at the quiet window's busy reading.
//  - A single deletion over kSlowDeletionMs stretches the next pause to that long, as the table
//    pace does.
class AdaptivePace
{
public:
    struct Limits {
        double minRate = 20;          // files a second, never less
        double maxRate = 200000;      // files a second, never more: in effect, as fast as it goes
        double startRate = 500;       // beside a foreground; with nobody else it starts at maxRate
        double growth = 0.10;         // per reading without load: the rate grows by this share of itself,
        double step = 5;              // and at least by this many files a second
        double tolerance = 1.3;       // a reading above baseline x tolerance is load
        qint64 holdMs = 1000;         // after a halving, no growth for this long
        // How often the baseline is measured again: also how soon a foreground that grows
        // busier is seen by its busy time (a 100 ms pause every 2 s costs a twentieth).
        qint64 quietEveryMs = 2000;
        qint64 quietEveryAloneMs = 1000;  // and while the last one showed nobody else on the disk
        // Nobody else on the disk only after this many quiet windows in a row in which no request
        // completed on a disk that was not busy: one such window may fall between two of a bursty
        // foreground's commits.
        int emptyQuietWindowsForAlone = 3;
        // The baseline is the lowest of this many last quiet readings (20 s at one every 2 s).
        int baselineWindows = 10;
        qint64 bytesPerToken = 256 * 1024;
        // A file is charged for at most this many bytes: what freeing it costs the disk grows
        // with its extents, far slower than its size, and at the minimum rate a charge without
        // bound would hold the run for minutes before each file of some gigabytes.
        qint64 maxChargedBytes = 16 * 1024 * 1024;
        // Beside a foreground that keeps the disk busy (a quiet window busy this share of the time
        // or more), never more than this: the request time does not rise when deletions hurt such
        // a foreground (its writes wait on the journal the deletions fill). The fixed-rate sweep
        // of bench/signals.py kept the sync writes' p99 within the noise up to 300 a second (the
        // database mix's up to 1,000), and bench/timeline.py saw them at twice their idle p99
        // beside 1,000 a second.
        // (60 %: the table's two busiest rows, so that this ceiling and the floor below never
        // cross.)
        double busyForegroundPercent = 60;
        double besideBusyMaxRate = 300;
        // Never slower than the table pace at the quiet window's busy reading (100 files per
        // 20 ms below 30 %, 50 per 50 ms below 60 %, 20 per 100 ms below 80 %): beside a light
        // foreground the request time is an average of a few requests, raised by kestrin's own
        // journal writes, and halving on it alone fell to a fiftieth of the table's rate there.
        bool neverBelowTheTable = true;
    };

    explicit AdaptivePace(const Limits &limits);

    // One window of `windowMs` in which files were deleted, with the signal's reading over it
    // (0 when it has none).
    void observe(double signal, qint64 windowMs);

    // The signal over a window in which nothing was deleted, for the quiet baseline; with the
    // disk's busy time in percent over that window, which sets the ceiling. A signal of 0 (no
    // request completed) on a disk that was not busy, several windows in a row, means nobody else
    // is on it; on a busy one, requests slower than the window, and the baseline before stays.
    void observeQuiet(double signal, double busyPercent = 0);

    // True when a quiet window is due at `nowMs` (the caller's clock): the caller then deletes
    // nothing for one window and hands its reading to observeQuiet.
    bool quietWindowDue(qint64 nowMs);

    // How long to wait at `nowMs` before deleting a file of `bytes`; the file's tokens are spent.
    qint64 delayBeforeMs(qint64 bytes, qint64 nowMs);

    // A deletion took `elapsedMs`; one over kSlowDeletionMs makes the next delay that long.
    void deletionTook(qint64 elapsedMs);

    double rate() const { return currentRate; }
    double ceiling() const { return currentCeiling; }
    double baseline() const { return quietBaseline; }
    bool hasBaseline() const { return baselineKnown; }

private:
    // The start rate within the limits: where a run beside a foreground begins.
    double startingRate() const { return std::clamp(limits.startRate, limits.minRate, limits.maxRate); }

    Limits limits;
    double currentRate;
    double currentCeiling;
    double currentFloor;
    double quietBaseline = 0;
    bool baselineKnown = false;
    QVector<double> quietReadings;  // the last baselineWindows quiet readings above 0
    int emptyQuietInARow = 0;       // quiet windows in a row with no request completed
    bool alone = false;         // the last quiet window showed nobody else on the disk
    qint64 heldForMs = 0;       // growth held back for this much longer
    qint64 lastQuietMs = -1;    // when the baseline was last measured
    double tokens = 1;          // spendable now
    qint64 lastRefillMs = -1;
    qint64 slowPauseMs = 0;
};

#endif
