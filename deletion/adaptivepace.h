#ifndef KESTRIN_DELETION_ADAPTIVEPACE_H
#define KESTRIN_DELETION_ADAPTIVEPACE_H

#include "deletion/pacing.h"

#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <random>

// What the adaptive pace reads over one window: each figure is higher when the foreground waits
// more, and each is only ever compared with its own quiet baseline, never with a fixed figure.
struct PaceSignals {
    double requestMs = 0;  // the disk's average request time; 0 when no request completed
    double commitMs = 0;   // the journal's recent commit time; 0 when there is no journal to read
};

// The adaptive pace: a deletion rate that rises while every signal stays within its quiet level's
// own noise, eases off when one rises above it and halves when one rises far above it, spent
// through a token bucket. A plain value type, driven by the caller's clock, so that it can be run
// against recorded or made-up signal traces.
//
//  - The signals: the disk's request time, and where the folder's filesystem has a journal, the
//    mean time of the journal's commits that ended in the window. A foreground that syncs waits
//    for the commit that carries whatever the deleter changed since the one before; the commit
//    time rises with that before the foreground's own requests show it.
//  - The quiet levels are the signals while kestrin deletes nothing: the caller takes a brief
//    quiet window from time to time (quietWindowDue) and hands in what it read there
//    (observeQuiet). The first `minQuietWindows` come one after another, every other window, so
//    that the quiet level and its spread are known within a second.
//  - Like is judged with like: of the readings with deletions since the last slow-down (the
//    last `judgedWindows` of them, and at least `loadWindows`), and of the last `loadWindows`
//    alone, which follow a climb closely (twenty readings a second apart, ten of them at a fifth
//    of the rate, let a climb run to 3,000 files a second at 3-6 times the foreground's p99),
//    the lowest of the last few and the lower median of those since the slow-down (a rise
//    kestrin causes lifts every batch's reading, another's periodic work only a few), against the median
//    of the last `baselineWindows` quiet readings, with a margin from the quiet readings' own
//    spread (their median absolute deviation) and from how many readings each side has:
//    `confidence` standard errors of the difference of two medians, and at least `minMargin`
//    of the quiet level (`commitMinMargin` for the journal's commit time). Above it the rate
//    eases off to `easing` of itself; more than three margins above it (a climb that outran the
//    readings), it halves, and climbs back slowly from there. One of the last few more than
//    three margins above eases it off too: a batch the disk could not take beside the
//    foreground's requests. On the lab's nbd cloud disk the request time rose 7 % and the commit time 9 % at the
//    300 files a second that cost the foreground 12 % on its p99, against a quiet spread of about
//    5 %: a fixed multiple of the quiet level (the former rule, twice the lowest quiet reading)
//    let the deletion run to 1,700 files a second on such a disk.
//  - Far above its quiet level, the median of the last `farWindows` readings over `tolerance`
//    times the lowest quiet reading, the rate halves at once: a foreground that just came, or a
//    disk that cannot keep up. That rule also holds where the quiet median has risen with
//    kestrin's own deferred writes at high rates: they cannot raise the lowest quiet reading
//    while one clean window is among them (a lower quartile rose with them, and the deletion ran
//    away beside a foreground it slowed 3 to 10 times).
//  - After a slow-down, the readings start over at the new rate. After easing off the rate stays
//    until `farWindows` new ones are in and their medians are quiet (no reading says it is safe to
//    climb before the rule for far above can speak); then it climbs back fast (by `growth`)
//    to `nearCeiling` of the rate where it eased off, then by `probeGrowth` (or `step`, where that
//    is more: a limit found at the bottom by one noisy reading held the lab's runs at 20 to 30
//    files a second for ten seconds and more): it stays near the
//    disk's limit instead of a saw-tooth between half of it and all of it (in the lab a steady
//    200 files a second harmed the foreground less than the former climbs and halvings at a mean
//    of 130). Passing that rate by half without easing off, the disk's limit has moved, and it
//    climbs fast again. A halving far above the quiet level says nothing of where the limit is
//    (someone came), and holds the growth for `holdMs`.
//  - No limit is a figure of some disk: the rate goes as high as the signals allow, and as low
//    as they ask down to `minRate`, which only makes sure the run ends.
//  - A window without data holds the rate: a request time of 0 (no request completed in it, as
//    between a bursty foreground's commits) is neither load nor quiet, and neither is a commit
//    time of 0 (no commit ended in the window), nor any reading before the quiet level and its
//    spread are known. The rate grows with each reading by a tenth for each 100 ms of its window,
//    for two and a half of them at most: readings come once a batch while the batches pause, and
//    a window stretched by a slow deletion (4 s) is not forty steps. The growth is scaled by the
//    headroom, how far the lowest of the last `loadWindows` readings is below the margin, of the
//    way up to it from the quiet level (the lowest, as the judgement reads them: another's
//    periodic work lifting one reading in three slowed the climb from 20 files a second to
//    100 to 16 s on the lab's hard disk): the signal rises with the rate (on the lab's nbd cloud disk the
//    request time was 1-2 % over its quiet level up to 150 files a second, 3 % at 173, 8 % at
//    220, 22 % at 279), and a climb at full speed up to the margin passed it by half before
//    three readings a second apart could say so.
//  - Several long quiet windows in a row with nothing else on the disk (no request completed,
//    nothing in flight, no journal commit ended), on a disk whose counters have been seen to move
//    (statistics switched off read empty whoever is there), say that nobody else uses it: the rate goes to the maximum, and no
//    reading counts as load until a quiet window shows someone again. A short quiet window that
//    finds the disk empty only starts the check: the windows that count last emptyCheckWindowMs
//    each and follow one another at once, one span of three seconds, so that a foreground that
//    syncs once in three seconds or more often is seen at any phase (100 ms windows missed one
//    that synced once a second nine times in ten; windows of 500 ms a second apart missed one
//    that synced every one, two or three seconds at half of its phases, every time, and let the
//    deletion go at full speed beside it). While nobody is there, a window of aloneCheckWindowMs
//    comes about every second (drawn within the jitter), and one that shows someone takes the
//    rate back to the start rate (the bottom) at once.
//  - The files go in batches, a second's worth (`batchMs`) one after another, then a pause: on
//    ext4 the deletions of a batch go into one or two journal commits, and a foreground that
//    syncs waits for the commits that carry them. Beside the paced sync writes on the lab's nbd
//    cloud disk, 200 files a second as one batch a second cost the foreground's p99 1.01x (7 %
//    of its seconds over 1.1x), as 20 every 100 ms 1.20x (50 %); 100 a second 1.04x and 1.10x.
//    Batches of half a second touch two to four of those commits a second, and cost the
//    foreground's p99 1.3-1.4x at 20 to 230 files a second where batches of a second cost
//    nothing measurable up to 150 (by hand, one run each beside the same writes). The pause
//    between two batches is read window by window: the caller hands in the last of them before
//    the next batch as a quiet window.
//  - The pauses between batches vary at random by up to `jitter` of themselves (the rate stays:
//    a shorter pause makes a smaller batch). Read at a fixed cadence, a disk's own periodic work
//    is read at the same moment of its cycle each time: beside the lab's latency probe (a write
//    and a sync every 500 ms) the hard disk's request time read 10 % over its quiet level every
//    other second at 20 files a second while the quiet windows fell between the probe's syncs,
//    and the rate crawled. Varied, the batches' readings fall at every moment of such a cycle,
//    and the quiet windows, taken in the pauses, move with them. (The quiet windows' own times
//    are not drawn at random: a foreground that syncs once a second then fell between the
//    windows that look for someone on a disk that seemed empty, three in a row, half the time.)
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
        // Per 100 ms of a reading's window without load (of at most 150 ms: a reading a batch,
        // or one stretched by a slow deletion), the rate grows by this share of itself,
        double growth = 0.10;
        double step = 5;              // and at least by this many files a second
        double probeGrowth = 0.01;    // and near where it last eased off, by this share
        double nearCeiling = 0.9;     // "near": from this share of that rate
        // Above the quiet level's noise: the median of the last `loadWindows` readings, or of up
        // to this many since the last slow-down (readings come once a batch, a second apart,
        // while the batches pause), over the quiet median by more than `confidence` standard
        // errors of the two medians' difference, and by more than `minMargin` of the quiet
        // median; the rate then eases off to `easing`.
        int judgedWindows = 20;
        double confidence = 3.0;
        double minMargin = 0.05;
        // The journal's commit time, by more than this share: every batch's changes go into the
        // commits it reads, so it rises with kestrin's own work more than with the foreground's
        // waiting (on the lab's hard disk it read 7-12 % over its quiet level at 200 to 400
        // files a second beside a foreground whose p99 rose 1 %; at 5 % it held the rate to
        // 110-130 files a second where a steady 200 cost the foreground 3 %).
        double commitMinMargin = 0.15;
        double easing = 0.8;
        // Far above: the median of the last `farWindows` readings over `tolerance` times the
        // lowest of the last `lowestWindows` quiet readings, and the rate halves.
        double tolerance = 2.0;
        int loadWindows = 3;
        int farWindows = 5;
        int lowestWindows = 10;
        qint64 holdMs = 1000;         // after a halving, no growth for this long
        // How often the baselines are measured again (a 100 ms pause every 2 s costs a twentieth).
        qint64 quietEveryMs = 2000;
        qint64 quietEveryAloneMs = 1000;  // and while nobody else is on the disk (drawn within the jitter)
        qint64 quietWindowMs = 100;        // the window itself: the baselines' readings
        qint64 emptyCheckWindowMs = 1000;  // the windows that count toward "nobody else", one after another
        qint64 aloneCheckWindowMs = 250;   // and those that look again while nobody is there
        // Nobody else on the disk only after this many long quiet windows in a row in which no
        // request completed and none was in flight: one such window may fall between two of a
        // bursty foreground's commits.
        int emptyQuietWindowsForAlone = 3;
        // The quiet levels come from this many last quiet readings; the first `minQuietWindows`
        // quiet windows follow every window with deletions.
        int baselineWindows = 20;
        int minQuietWindows = 5;
        // The files of this long at the rate go as one batch (at least one file).
        qint64 batchMs = 1000;
        // The pause before a batch varies at random within this share of itself; `seed` starts
        // the draws (the same run each time).
        double jitter = 0.25;
        unsigned seed = 1;
        qint64 bytesPerToken = kBytesPerEmptyFile;
        // A file is charged for at most this many bytes: what freeing it costs the disk grows
        // with its extents, far slower than its size, and at the minimum rate a charge without
        // bound would hold the run for minutes before each file of some gigabytes.
        qint64 maxChargedBytes = kMaxChargedBytes;
    };

    explicit AdaptivePace(const Limits &limits);

    // One window of `windowMs` in which files were deleted, with the signals' readings over it
    // (the caller gives the time since the last such window, once a batch while it pauses).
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
    // The limits it was made with.
    const Limits &settings() const { return limits; }
    // The quiet levels as the console shows them: the median of the last quiet readings.
    double baseline() const { return quietRequests.quantile(0.5); }
    double commitBaseline() const { return quietCommits.quantile(0.5); }
    // Where the request time reads as above its quiet level's noise; 0 while that is not known.
    double requestThreshold() const { return threshold(quietRequests, limits.judgedWindows, limits.minMargin); }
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
        // The median of the last `count` readings (of all, when fewer); 0 when none.
        double medianOfLast(int count) const;
        // The lower median of the last `count` readings (of all, when fewer): of four, the
        // second; 0 when none.
        double lowerMedianOfLast(int count) const;
        // The median of the readings' distances from their median; 0 when none.
        double medianDeviation() const;
        // The lowest and the highest of the last `count` readings; 0 when none.
        double lowestOfLast(int count) const
        {
            return values.isEmpty() ? 0 : *std::min_element(firstOfLast(count), values.cend());
        }
        double highestOfLast(int count) const
        {
            return values.isEmpty() ? 0 : *std::max_element(firstOfLast(count), values.cend());
        }

    private:
        // Where the last `count` readings (all, when fewer) begin.
        QVector<double>::const_iterator firstOfLast(int count) const
        {
            return values.cend() - std::min(int(values.size()), std::max(1, count));
        }
        // The last `count` readings (all, when fewer), sorted.
        QVector<double> sortedLast(int count) const;

        QVector<double> values;
    };

    // What one signal says over the last readings, from least to most: no data; not far above
    // its quiet level (too few quiet readings yet for its spread, and so for more); quiet;
    // above its quiet level's noise; far above its quiet level. Two signals say the more.
    enum class Verdict { NoData, NotFarAbove, Quiet, Above, WellAbove, FarAbove };
    Verdict judge(const Readings &recent, const Readings &quiet, double minMargin) const;
    // The median above which the last `judged` readings are above the quiet level's noise; 0
    // while fewer than minQuietWindows quiet readings are known.
    double threshold(const Readings &quiet, int judged, double minMargin) const;
    // Down to `share` of the rate, the readings to start over at the new rate, and what that says
    // of where the disk's limit is, near which the climb back slows down.
    enum class Limit { Unknown, JustBelowTheRate, AtMostTheNewRate };
    void slowDown(double share, Limit limit);
    // One reading's growth, over a window of `windowMs`: fast up to near where the rate last eased
    // off, slowly past it.
    void grow(qint64 windowMs, double headroom);
    // How far the last readings are below the margin of the quiet level's noise, of the way from
    // the quiet level up to it: 1 at or below the quiet level, 0 at the margin, the lower of the
    // two signals; 1 while that is not known.
    double headroom() const;
    double signalHeadroom(const Readings &recent, const Readings &quiet, double minMargin) const;

    // A share within 1 +- jitter, at random.
    double varied();
    double jitter() const;  // limits.jitter, within [0, 0.9]

    // The start rate within the limits: where a run beside a foreground begins.
    double startingRate() const { return std::clamp(limits.startRate, limits.minRate, limits.maxRate); }

    Limits limits;
    double currentRate;
    Readings quietRequests;   // the last quiet windows' request times
    Readings quietCommits;    // and their journal commit times
    Readings recentRequests;  // the last windows' with deletions, since the last halving
    Readings recentCommits;
    double ceiling = 0;         // the rate where it last eased off; 0: none known
    bool awaitingVerdict = false;  // eased off, and no full verdict since
    bool countersMove = false;  // a window showed completed requests or time busy
    int emptyQuietInARow = 0;   // long quiet windows in a row with no request completed
    bool checkingAlone = false; // a quiet window found the disk empty: the long ones check it
    bool alone = false;         // the last quiet window showed nobody else on the disk
    qint64 heldForMs = 0;       // growth held back for this much longer
    qint64 lastQuietMs = -1;    // when the baselines were last measured
    qint64 aloneEveryMs = 0;    // while nobody else is there, the time to the next window
    int quietWindowsTaken = 0;
    double tokens = 1;          // spendable now
    qint64 lastRefillMs = -1;
    qint64 slowPauseMs = 0;
    std::minstd_rand random;
};

#endif
