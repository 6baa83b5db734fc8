#ifndef KESTRIN_DELETION_ADAPTIVEPACE_H
#define KESTRIN_DELETION_ADAPTIVEPACE_H

#include "deletion/pacing.h"

#include <QVector>
#include <QtGlobal>

#include <algorithm>

// What the adaptive pace reads over one window: each figure is higher when the foreground waits
// more, and each is only ever compared with its own quiet baseline, never with a fixed figure.
struct PaceSignals {
    double requestMs = 0;  // the disk's average request time; 0 when no request completed
    double commitMs = 0;   // the journal's recent commit time; 0 when there is no journal to read
};

// The adaptive pace: a deletion rate that rises while every signal stays near its quiet baseline
// and halves when one rises above it (growth by a share, halving on load), spent through a token
// bucket. A plain value type, driven by the caller's clock, so that it can be run against
// recorded or made-up signal traces.
//
//  - The signals: the disk's request time, and where the folder's filesystem has a journal, the
//    journal's commit time. A foreground that syncs waits for the commit that carries whatever
//    the deleter changed since the one before; the commit time rises with that before the
//    foreground's own requests show it (the disk lab's slow ext4 disk: 0.5 ms quiet, 1.7 ms at
//    3,000 files a second, where the foreground's p99 rose 15 times).
//  - The baselines are the signals while kestrin deletes nothing: the caller takes a brief quiet
//    window from time to time (quietWindowDue) and hands in what it read there (observeQuiet).
//    Each is the lowest of its last few quiet readings, as delay-based transports keep their base
//    delay: the writes kestrin's own deletions leave for later raise most quiet windows at full
//    speed, but not the baseline while one clean window is among them. (A lower quartile rose
//    with them, and the deletion ran away beside a foreground it slowed 3 to 10 times.)
//  - A 100 ms window holds a few of the foreground's requests, and one window over its baseline
//    says little: in the disk lab's traces a single window passed 1.3 times the lowest quiet one
//    in 60-90 % of the windows with nothing deleted at all. So the pace judges the median of the
//    last `loadWindows` readings, against `tolerance` times the baseline (2: with it, on every
//    lab disk, the share of readings that read as load stayed low up to the rates that did not
//    harm the foreground and rose to most of them at the rates that did), and after a halving it
//    waits for that many readings at the new rate before it judges again.
//  - No limit is a figure of some disk: the rate goes as high as the signals allow, and as low
//    as they ask down to `minRate`, which only makes sure the run ends.
//  - A window without data holds the rate: a request time of 0 (no request completed in it, as
//    between a bursty foreground's commits) is neither load nor quiet, and neither is any reading
//    before the first baseline, nor a journal figure the same as the last one read (it changes
//    only when a commit ends, and is never 0 once one did). The rate changes once per reading, whatever the window's length,
//    so that a long window (after a slow deletion) grows it no more than a short one.
//  - Several long quiet windows in a row with nothing else on the disk (no request completed,
//    nothing in flight), on a disk whose counters have been seen to move while kestrin deleted
//    (statistics switched off read empty whoever is there), say that nobody else uses it: the rate goes to the maximum, and no
//    reading counts as load until a quiet window shows someone again. A short quiet window that
//    finds the disk empty only starts the check: the windows that count last emptyCheckWindowMs,
//    so that a foreground that syncs once a second or so is seen (100 ms windows missed such a
//    one nine times in ten, and let the deletion go at full speed beside it). While nobody is
//    there, a window of aloneCheckWindowMs comes every second, and one that shows someone takes
//    the rate back to the start rate (the bottom) at once.
//  - A file costs one token plus one for every `bytesPerToken` bytes of it, so a tree of large
//    files (freeing their extents costs the disk more) goes slower than one of empty files.
//  - A single deletion over kSlowDeletionMs stretches the next pause to that long, as the table
//    pace does.
class AdaptivePace
{
public:
    struct Limits {
        double minRate = 20;          // files a second, never less: the run ends
        double maxRate = 200000;      // files a second, never more: in effect, as fast as it goes
        // Beside a foreground it starts at the bottom and climbs (to 500 in about 4 s, 10,000 in
        // about 7 s): a start at 500 files a second put the lab's slow ext4 disk's journal commits
        // at 40 times their quiet time before five readings could say so. With nobody else on the
        // disk it starts at maxRate.
        double startRate = 20;
        double growth = 0.10;         // per reading without load: the rate grows by this share of itself,
        double step = 5;              // and at least by this many files a second
        double tolerance = 2.0;       // a median above its baseline x tolerance is load
        int loadWindows = 5;          // the median of this many last readings is judged
        qint64 holdMs = 1000;         // after a halving, no growth for this long
        // How often the baselines are measured again (a 100 ms pause every 2 s costs a twentieth).
        qint64 quietEveryMs = 2000;
        qint64 quietEveryAloneMs = 1000;  // and while nobody else is on the disk, or that is checked
        qint64 quietWindowMs = 100;        // the window itself: the baselines' readings
        qint64 emptyCheckWindowMs = 500;   // the windows that count toward "nobody else"
        qint64 aloneCheckWindowMs = 250;   // and those that look again while nobody is there
        // Nobody else on the disk only after this many long quiet windows in a row in which no
        // request completed and none was in flight: one such window may fall between two of a
        // bursty foreground's commits.
        int emptyQuietWindowsForAlone = 3;
        // Each baseline is the lowest of this many last quiet readings (20 s at one every 2 s).
        int baselineWindows = 10;
        qint64 bytesPerToken = kBytesPerEmptyFile;
        // A file is charged for at most this many bytes: what freeing it costs the disk grows
        // with its extents, far slower than its size, and at the minimum rate a charge without
        // bound would hold the run for minutes before each file of some gigabytes.
        qint64 maxChargedBytes = kMaxChargedBytes;
    };

    explicit AdaptivePace(const Limits &limits);

    // One window of `windowMs` in which files were deleted, with the signals' readings over it.
    void observe(const PaceSignals &reading, qint64 windowMs);
    void observe(double requestMs, qint64 windowMs) { observe(PaceSignals{requestMs, 0}, windowMs); }

    // The signals over a quiet window of `windowMs` in which nothing was deleted, for the quiet
    // baselines, with the disk's busy time in percent over that window. No request completed on
    // a disk that had none in flight either, several long windows in a row, means nobody else is
    // on it; with requests in flight, they are slower than the window, and the baselines before
    // stay.
    void observeQuiet(const PaceSignals &reading, double busyPercent = 0, qint64 windowMs = 100);
    void observeQuiet(double requestMs, double busyPercent = 0, qint64 windowMs = 100)
    {
        observeQuiet(PaceSignals{requestMs, 0}, busyPercent, windowMs);
    }

    // True when a quiet window is due at `nowMs` (the caller's clock): the caller then deletes
    // nothing for quietWindowMs() and hands its reading to observeQuiet.
    bool quietWindowDue(qint64 nowMs);
    qint64 quietWindowMs() const;

    // How long to wait at `nowMs` before deleting a file of `bytes`; the file's tokens are spent.
    qint64 delayBeforeMs(qint64 bytes, qint64 nowMs);

    // A deletion took `elapsedMs`; one over kSlowDeletionMs makes the next delay that long.
    void deletionTook(qint64 elapsedMs);

    double rate() const { return currentRate; }
    double baseline() const { return quietRequests.lowest(); }
    double commitBaseline() const { return quietCommits.lowest(); }
    bool hasBaseline() const { return quietRequests.known() || quietCommits.known(); }
    // The quiet windows said nobody else is on the disk: no reading counts as load.
    bool nobodyElse() const { return alone; }

private:
    // The last few readings above 0 of one signal, as many as `keep`.
    class Readings
    {
    public:
        void add(double reading, int keep);
        void clear() { values.clear(); }
        int size() const { return values.size(); }
        bool known() const { return !values.isEmpty(); }
        // The reading at `share` of the way up the sorted readings; 0 when none.
        double quantile(double share) const;
        // The lowest reading; 0 when none.
        double lowest() const { return values.isEmpty() ? 0 : *std::min_element(values.cbegin(), values.cend()); }

    private:
        QVector<double> values;
    };

    // The commit time of a reading, or 0 when it is the figure read last time (no commit ended).
    double freshCommitMs(double commitMs);

    // What one signal says over the last readings: no data, quiet or load.
    enum class Verdict { NoData, Quiet, Load };
    Verdict judge(const Readings &recent, const Readings &quiet) const;

    // The start rate within the limits: where a run beside a foreground begins.
    double startingRate() const { return std::clamp(limits.startRate, limits.minRate, limits.maxRate); }

    Limits limits;
    double currentRate;
    Readings quietRequests;   // the last quiet windows' request times
    Readings quietCommits;    // and their journal commit times
    Readings recentRequests;  // the last windows' with deletions, since the last halving
    Readings recentCommits;
    double lastCommitMs = -1;   // the journal's figure as last read
    bool countersMove = false;  // a window with deletions showed completed requests
    int emptyQuietInARow = 0;   // long quiet windows in a row with no request completed
    bool checkingAlone = false; // a quiet window found the disk empty: the long ones check it
    bool alone = false;         // the last quiet window showed nobody else on the disk
    qint64 heldForMs = 0;       // growth held back for this much longer
    qint64 lastQuietMs = -1;    // when the baselines were last measured
    double tokens = 1;          // spendable now
    qint64 lastRefillMs = -1;
    qint64 slowPauseMs = 0;
};

#endif
