#include "deletion/adaptiveloop.h"
#include "deletion/adaptivepace.h"
#include "deletion/pacing.h"

#include <QRandomGenerator>
#include <functional>
#include <QtTest>

#include <algorithm>

#include "labtraces.h"
#include "messagelog.h"

// The adaptive pace against signal traces, on a made-up clock: windows of 100 ms, a quiet
// level of 1.0 with a little noise (0.9 to 1.1) unless a case says otherwise.
class tst_AdaptivePace : public QObject
{
    Q_OBJECT

private slots:
    void quietDiskClimbsToTheMaximum();
    void loadHalvesAtOnceAndKeepsItDown();
    void neverBelowTheMinimum();
    void backUpAfterTheLoadEnds();
    void labTraces_data();
    void labTraces();
    void bigFilesCostMore_data();
    void bigFilesCostMore();
    void slowDeletionPausesFourSeconds();
    void nobodyElseOnTheDisk();
    void quietWindowEveryTwoSeconds();
    void requestsInFlightAreSomeone_data();
    void requestsInFlightAreSomeone();
    void busyTimeSetsNoFloor();
    void tokensSpentAtTheRate();
    void windowWithoutDataHoldsTheRate();
    void aForegroundThatSyncsOnceASecondIsSeen();
    void aForegroundThatSyncsNowAndThenIsSeen_data();
    void aForegroundThatSyncsNowAndThenIsSeen();
    void batchReadWhereItsWritesShow();
    void longWindowGrowsAsMuchAsAShortOne();
    void stopEndsThePauseBeforeABatch();
    void paceLineGivesWholeBatches();
    void periodicWorkReadAtEveryMoment();
    void oneReadingFarAboveEasesOff_data();
    void oneReadingFarAboveEasesOff();
    void journalCommitTimeIsASignal();
    void quietLevelAgainstKestrinsOwnWrites();
    void burstyForegroundKeepsItDown();
    void signalsThatDoNotMoveAreNoData();
    void judgedAgainstTheQuietNoise_data();
    void judgedAgainstTheQuietNoise();
    void staysNearTheLimit();
    void climbSlowsNearTheMargin();
    void aLimitAtTheBottomHoldsNoCrawl();
    void idleDiskWithDeferredWrites_data();
    void idleDiskWithDeferredWrites();
    void pausesBetweenBatchesAreQuietWindows_data();
    void pausesBetweenBatchesAreQuietWindows();
    void quietLevelFromThePausesEnd();
    void failedReadingIsNoData_data();
    void failedReadingIsNoData();
    void deletesInPlaceOrder();
};

// A made-up clock and disk for the gate: `read` answers each read of the disk, told whether
// anything was deleted since the one before; deletions of `eachMs` go through the gate until the
// clock reaches `untilMs`.
struct MadeUpRun {
    using Read = std::function<bool(bool deleting, platform::DiskReading *reading)>;

    qint64 now = 0;
    bool deletedSinceRead = false;

    AdaptiveActions actions(const Read &read)
    {
        AdaptiveActions made;
        made.quiet = true;
        made.nowMs = [this] { return now; };
        made.sleep = [this](qint64 ms) { now += ms; };
        made.readDisk = [this, read](platform::DiskReading *reading) {
            const bool deleting = deletedSinceRead;
            deletedSinceRead = false;
            return read(deleting, reading);
        };
        return made;
    }

    void deleteUntil(AdaptiveGate *gate, qint64 untilMs, qint64 eachMs)
    {
        while (now < untilMs) {
            gate->beforeDeletion(0);
            now += eachMs;
            deletedSinceRead = true;
            gate->afterDeletion(eachMs);
        }
    }
};

// The quiet windows a pace takes first, one after another, around `level`.
static void firstQuietWindows(AdaptivePace *pace, double level = 1.0)
{
    static const double kNoise[] = {0.0, -0.1, 0.1, -0.05, 0.05};
    for (int i = 0; i < AdaptivePace::Limits().minQuietWindows; ++i)
        pace->observeQuiet(level * (1 + kNoise[i % 5]));
}

static AdaptivePace started(const AdaptivePace::Limits &limits = AdaptivePace::Limits(), double baseline = 1.0)
{
    AdaptivePace pace(limits);
    firstQuietWindows(&pace, baseline);
    return pace;
}

// Long quiet windows in which nothing else used the disk, as many as it takes to say nobody is
// there, after a window in which kestrin's own deletions showed on the disk's counters.
static void emptyQuietWindows(AdaptivePace *pace, double busyPercent = 0)
{
    const AdaptivePace::Limits limits;
    pace->observe(0.2, 100);
    for (int i = 0; i < limits.emptyQuietWindowsForAlone; ++i)
        pace->observeQuiet(0.0, busyPercent, limits.emptyCheckWindowMs);
}

// The first quiet windows are due one after another (at 0, 100, 200 ms ...), the last at 0 ms.
static void takeTheFirstQuietWindows(AdaptivePace *pace)
{
    const int first = AdaptivePace::Limits().minQuietWindows;
    for (int i = 0; i < first; ++i)
        QVERIFY(pace->quietWindowDue((i - first + 1) * 100));
}

// Limits that start above the bottom, for cases that need room to halve in.
static AdaptivePace::Limits startingAt500()
{
    AdaptivePace::Limits limits;
    limits.startRate = 500;
    return limits;
}

// The readings a verdict is made on, and those the rule for far above its quiet level takes.
static const int kJudged = AdaptivePace::Limits().loadWindows;
static const int kFar = AdaptivePace::Limits().farWindows;

// Feeds `windows` windows of `signal`, 100 ms each; returns the seconds it took the rate to reach
// `target` (or -1).
static double feed(AdaptivePace *pace, double signal, int windows, double target = -1)
{
    for (int i = 1; i <= windows; ++i) {
        pace->observe(signal, 100);
        if (target > 0 && pace->rate() >= target)
            return i / 10.0;
    }
    return -1;
}

void tst_AdaptivePace::quietDiskClimbsToTheMaximum()
{
    AdaptivePace pace = started();
    const AdaptivePace::Limits limits;
    QCOMPARE(pace.rate(), limits.minRate);  // beside someone, it starts at the bottom
    const double seconds = feed(&pace, 1.0, 600, limits.maxRate);
    QVERIFY2(seconds > 0 && seconds <= 30, qPrintable(QString::number(seconds)));
    feed(&pace, 1.1, 100);  // a reading within the quiet windows' own noise is no load
    QCOMPARE(pace.rate(), limits.maxRate);
}

void tst_AdaptivePace::loadHalvesAtOnceAndKeepsItDown()
{
    AdaptivePace pace = started();
    feed(&pace, 1.0, 600);
    const double before = pace.rate();
    // One reading far over the quiet level's noise eases off; every one of the last readings
    // far over it is load that stays, and halves.
    const double eased = before * AdaptivePace::Limits().easing;
    feed(&pace, 3.0, 1);
    QCOMPARE(pace.rate(), eased);
    feed(&pace, 3.0, kJudged - 1);
    QCOMPARE(pace.rate(), eased);
    feed(&pace, 3.0, 1);
    QCOMPARE(pace.rate(), eased / 2);
    // Two seconds of load: halved again each time a verdict's worth of readings at the new rate
    // is in.
    const int verdicts = 20 / kJudged;
    feed(&pace, 3.0, verdicts * kJudged);
    const double held = pace.rate();
    QCOMPARE(held, eased / std::pow(2.0, 1 + verdicts));
    // Quiet again, the rate waits for a full verdict, then climbs back slowly: the disk's limit
    // is at most the rate it halved to.
    feed(&pace, 1.0, kFar - 1);
    QCOMPARE(pace.rate(), held);
    feed(&pace, 1.0, 10);
    QVERIFY2(pace.rate() > held && pace.rate() < held * 1.2, qPrintable(QString::number(pace.rate() / held)));
}

void tst_AdaptivePace::neverBelowTheMinimum()
{
    AdaptivePace::Limits limits = AdaptivePace::Limits();
    AdaptivePace pace = started(limits);
    feed(&pace, 1000.0, 600);
    QCOMPARE(pace.rate(), limits.minRate);
    // And it still deletes: at the minimum rate, in batches of about a second, 100 files take
    // 5 s, and no pause is longer than the largest batch's.
    qint64 now = 0;
    qint64 longest = 0;
    for (int i = 0; i < 100; ++i) {
        const qint64 delay = pace.delayBeforeMs(0, now);
        longest = qMax(longest, delay);
        now += delay;
    }
    QVERIFY2(qAbs(now - 5000) <= 1000, qPrintable(QString::number(now)));
    QVERIFY2(longest <= limits.batchMs * (1 + limits.jitter) + 1, qPrintable(QString::number(longest)));
}

void tst_AdaptivePace::backUpAfterTheLoadEnds()
{
    AdaptivePace pace = started();
    feed(&pace, 5.0, 300);  // thirty seconds of load
    const double seconds = feed(&pace, 1.0, 600, AdaptivePace::Limits().maxRate);
    QVERIFY2(seconds > 0 && seconds <= 30, qPrintable(QString::number(seconds)));
}

// One lab trace: the quiet windows before a tool, then the windows with it deleting.
struct LabTrace {
    QVector<PaceSignals> quiet;
    QVector<double> quietBusy;
    QVector<PaceSignals> deleting;
};

static QMap<QString, LabTrace> readLabTraces()
{
    QMap<QString, LabTrace> traces;
    for (const QByteArray &line : QByteArray(kLabTraces).split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (line.startsWith('#') || fields.size() != 7 || fields[0] == "disk")
            continue;
        const QString key = QString::fromLatin1(fields[0] + ' ' + fields[2] + " round " + fields[1]);
        const PaceSignals signal{fields[4].toDouble(), fields[6].toDouble()};
        LabTrace &trace = traces[key];
        if (fields[3] == "idle") {
            trace.quiet.append(signal);
            trace.quietBusy.append(fields[5].toDouble());
        } else {
            trace.deleting.append(signal);
        }
    }
    return traces;
}

// The lab's recorded traces, played to the pace: the windows before a tool as quiet windows, then
// the tool's 4 s of deleting at a fixed rate, beside the paced sync writes, in each of three
// rounds. A trace cannot answer the pace's rate, so this asks what the pace makes of each.
//  - The throttled slow disks: the rates that multiplied the foreground's p99 (slow-ext4: 3,000
//    files a second 14.6x, rm -rf 104x; slow-xfs: 10,000 a second 7.4x, rm -rf 48x) are far
//    above the quiet level in every round and take the rate down to a quarter of its start or
//    less. 100 a second, which the lab could not tell from nothing deleted on either disk, keeps
//    or raises the rate in at least one round of three; in the others the lowest quiet window
//    before it read low enough that the noise of the next reads as far above: it fails closed,
//    at the cost of speed.
//  - The nbd cloud disk, whose latencies are continuous: 1,000 files a second (1.68x) and rm -rf
//    (5.9x) slow the pace down (ease it off or halve it) in every round; 100 a second (0.99x)
//    keeps or raises the rate in at least one round. (rm -rf deletes its 20,000 files in the
//    first second: the windows after it are quiet again, and the rate then climbs back.)
void tst_AdaptivePace::labTraces_data()
{
    QTest::addColumn<QString>("trace");
    QTest::addColumn<bool>("harmful");
    // For the harmful ones, every round: at most this share of the start at the end; 0: slowed
    // down at least once.
    QTest::addColumn<double>("fallsTo");
    for (const char *tool : {"slow-ext4 rate:3000", "slow-ext4 rm", "slow-xfs rate:10000", "slow-xfs rm"})
        QTest::newRow(tool) << QString::fromLatin1(tool) << true << 0.25;
    for (const char *tool : {"nbd-cloud-ext4 rate:1000", "nbd-cloud-ext4 rm"})
        QTest::newRow(tool) << QString::fromLatin1(tool) << true << 0.0;
    for (const char *tool : {"slow-ext4 rate:100", "slow-xfs rate:100", "nbd-cloud-ext4 rate:100"})
        QTest::newRow(tool) << QString::fromLatin1(tool) << false << 0.0;
}

void tst_AdaptivePace::labTraces()
{
    QFETCH(QString, trace);
    QFETCH(bool, harmful);
    QFETCH(double, fallsTo);
    static const QMap<QString, LabTrace> traces = readLabTraces();
    const AdaptivePace::Limits limits = startingAt500();  // somewhere to fall from
    QStringList rates;
    int fell = 0;
    int keptItsRate = 0;
    for (int round = 1; round <= 3; ++round) {
        const QString key = trace + QStringLiteral(" round %1").arg(round);
        QVERIFY2(traces.contains(key), qPrintable(key));
        const LabTrace &recorded = traces[key];
        QVERIFY(recorded.quiet.size() >= 30 && recorded.deleting.size() >= 30);
        AdaptivePace pace(limits);
        for (int i = 0; i < recorded.quiet.size(); ++i)
            pace.observeQuiet(recorded.quiet[i], recorded.quietBusy[i]);
        bool slowedDown = false;
        for (const PaceSignals &window : recorded.deleting) {
            const double before = pace.rate();
            pace.observe(window, 100);
            slowedDown = slowedDown || pace.rate() < before;
        }
        rates.append(QString::number(qRound(pace.rate())));
        fell += (fallsTo > 0 ? pace.rate() <= limits.startRate * fallsTo : slowedDown) ? 1 : 0;
        keptItsRate += pace.rate() >= limits.startRate / 2 ? 1 : 0;
    }
    const QString got = QStringLiteral("files/s after each round: ") + rates.join(QStringLiteral(", "));
    if (harmful)
        QVERIFY2(fell == 3, qPrintable(got));
    else
        QVERIFY2(keptItsRate >= 1, qPrintable(got));
}

void tst_AdaptivePace::bigFilesCostMore_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<double>("filesPerSecond");  // at a rate of 1,000 files a second
    QTest::newRow("empty") << qint64(0) << 1000.0;
    QTest::newRow("64 KiB") << qint64(64 * 1024) << 800.0;
    QTest::newRow("1 MiB") << qint64(1024 * 1024) << 200.0;
    QTest::newRow("4 MiB") << qint64(4 * 1024 * 1024) << 1000.0 / 17;
    QTest::newRow("16 MiB") << qint64(16 * 1024 * 1024) << 1000.0 / 65;
    QTest::newRow("4 GiB, charged as 16 MiB") << qint64(4) * 1024 * 1024 * 1024 << 1000.0 / 65;
}

void tst_AdaptivePace::bigFilesCostMore()
{
    QFETCH(qint64, bytes);
    QFETCH(double, filesPerSecond);
    AdaptivePace::Limits limits;
    limits.startRate = 1000;
    AdaptivePace pace(limits);
    qint64 now = 0;
    // Forty batches, so that the last one, cut short, is not much of the figure.
    const int files = int(filesPerSecond * 40);
    for (int i = 0; i < files; ++i)
        now += pace.delayBeforeMs(bytes, now);
    const double measured = files * 1000.0 / double(now);
    QVERIFY2(qAbs(measured - filesPerSecond) / filesPerSecond < 0.05,
             qPrintable(QStringLiteral("%1 files/s").arg(measured)));
}

void tst_AdaptivePace::slowDeletionPausesFourSeconds()
{
    AdaptivePace pace = started();
    feed(&pace, 1.0, 600);
    pace.deletionTook(kSlowDeletionMs);  // exactly the limit: no pause
    QVERIFY(pace.delayBeforeMs(0, 0) < kSlowDeletionMs);
    pace.deletionTook(kSlowDeletionMs + 1);
    QCOMPARE(pace.delayBeforeMs(0, 10), kSlowDeletionMs);
    QVERIFY(pace.delayBeforeMs(0, 10 + kSlowDeletionMs) < kSlowDeletionMs);  // once
}

// A quiet window in which nothing else used the disk reads 0: nobody is kept waiting, and the
// deletion's own requests, whatever they take, do not slow it.
void tst_AdaptivePace::nobodyElseOnTheDisk()
{
    AdaptivePace pace{AdaptivePace::Limits()};
    takeTheFirstQuietWindows(&pace);
    emptyQuietWindows(&pace);
    const double seconds = feed(&pace, 5.0, 600, AdaptivePace::Limits().maxRate);
    QVERIFY2(seconds > 0 && seconds <= 30, qPrintable(QString::number(seconds)));
    // Alone, the disk is looked at about every second (drawn within the jitter), so that someone
    // who comes is seen soon; then the rate starts over from the start rate rather than halving
    // down from the maximum.
    const double jitter = AdaptivePace::Limits().jitter;
    QVERIFY(pace.quietWindowDue(10000));
    QVERIFY(!pace.quietWindowDue(10000 + qint64(1000 * (1 - jitter)) - 1));
    const qint64 seenMs = 10000 + qint64(1000 * (1 + jitter));
    QVERIFY(pace.quietWindowDue(seenMs));
    pace.observeQuiet(0.05);  // someone came
    QCOMPARE(pace.rate(), AdaptivePace::Limits().startRate);
    feed(&pace, 5.0, kFar);  // and is kept waiting: the rate stays at the bottom
    QCOMPARE(pace.rate(), AdaptivePace::Limits().minRate);
    QVERIFY(!pace.quietWindowDue(seenMs + 1999));  // with someone there, every two seconds again
    QVERIFY(pace.quietWindowDue(seenMs + 2000));
}

void tst_AdaptivePace::quietWindowEveryTwoSeconds()
{
    AdaptivePace pace{AdaptivePace::Limits()};
    // The first thing: the quiet level and its spread, one window after each window with
    // deletions.
    takeTheFirstQuietWindows(&pace);
    QVERIFY(!pace.quietWindowDue(1000));
    QVERIFY(!pace.quietWindowDue(1999));
    QVERIFY(pace.quietWindowDue(2000));
    QVERIFY(!pace.quietWindowDue(2100));
    // No baseline yet: no reading says anything, load or quiet.
    AdaptivePace blind{AdaptivePace::Limits()};
    const double start = blind.rate();
    blind.observe(1e9, 100);
    blind.observe(1e-9, 100);
    QCOMPARE(blind.rate(), start);
}

void tst_AdaptivePace::requestsInFlightAreSomeone_data()
{
    QTest::addColumn<qint64>("windowMs");
    QTest::newRow("short windows") << AdaptivePace::Limits().quietWindowMs;
    QTest::newRow("the long windows that check for nobody else") << AdaptivePace::Limits().emptyCheckWindowMs;
}

// A quiet window in which no request completed while some were in flight (a deep queue, a
// throttled volume) is not an empty disk: the baseline before stays and load stays load, however
// long the windows and however many of them.
void tst_AdaptivePace::requestsInFlightAreSomeone()
{
    QFETCH(qint64, windowMs);
    AdaptivePace pace = started(startingAt500());
    for (int i = 0; i < 10; ++i)
        pace.observeQuiet(0.0, 4, windowMs);  // one kernel tick of the window busy
    QVERIFY(!pace.nobodyElse());
    QCOMPARE(pace.baseline(), 1.0);
    QVERIFY(pace.rate() < AdaptivePace::Limits().maxRate);
    const double before = pace.rate();
    feed(&pace, 5.0, kJudged);
    QCOMPARE(pace.rate(), before / 2);
}

// The disk's busy time sets no floor: beside a foreground that keeps a slow disk 3 % busy, the
// deletions' load takes the rate down to the minimum if the signal says so. (The lab's slow ext4
// disk: a quiet request time of 0.18 ms, 70 ms while the adaptive pace held 2,045 files a second
// at the table's rate for that busy time, and the foreground's p99 rose a hundredfold.)
void tst_AdaptivePace::busyTimeSetsNoFloor()
{
    AdaptivePace pace{AdaptivePace::Limits()};
    pace.observeQuiet(0.18, 3);
    feed(&pace, 70.0, 100);
    QCOMPARE(pace.rate(), AdaptivePace::Limits().minRate);
}

// 5,000 files at 500 a second, in batches of a second's worth: ten batches of 500, each going at
// once, the last starting at 9 s.
void tst_AdaptivePace::tokensSpentAtTheRate()
{
    AdaptivePace::Limits limits;
    limits.startRate = 500;
    limits.jitter = 0;  // batches of exactly a second here; with the jitter, see below
    AdaptivePace pace(limits);
    qint64 now = 0;
    QVector<qint64> starts;
    for (int i = 0; i < 5000; ++i) {
        const qint64 delay = pace.delayBeforeMs(0, now);
        if (i == 0 || delay > 0)
            starts.append(now + delay);
        now += delay;
    }
    QCOMPARE(starts.size(), 10);
    QVERIFY2(qAbs(now - 9000) <= 20, qPrintable(QString::number(now)));

    // With the jitter, batches of 375 to 625 files, the pauses to match: still 500 a second.
    AdaptivePace varied{[] { AdaptivePace::Limits made; made.startRate = 500; return made; }()};
    now = 0;
    QSet<qint64> batches;
    qint64 inBatch = 0;
    for (int i = 0; i < 50'000; ++i) {
        const qint64 delay = varied.delayBeforeMs(0, now);
        if (delay > 0) {
            QVERIFY2(inBatch >= 370 && inBatch <= 630, qPrintable(QString::number(inBatch)));
            batches.insert(inBatch);
            inBatch = 0;
        }
        ++inBatch;
        now += delay;
    }
    QVERIFY2(qAbs(now - 99'000) <= 700, qPrintable(QString::number(now)));
    QVERIFY(batches.size() > 20);
}

// A window without data (no request completed) is neither load nor quiet: the rate stays. One quiet
// window without data is not yet a disk with nobody else on it. A short one only starts the
// check: the long windows that follow, every second, count, and several in a row are.
void tst_AdaptivePace::windowWithoutDataHoldsTheRate()
{
    const AdaptivePace::Limits limits;
    AdaptivePace pace = started();
    feed(&pace, 1.0, 20);
    const double before = pace.rate();
    pace.observe(0.0, 100);
    QCOMPARE(pace.rate(), before);
    QCOMPARE(pace.quietWindowMs(), limits.quietWindowMs);
    for (int i = 0; i < 10; ++i)
        pace.observeQuiet(0.0, 0, limits.quietWindowMs);  // short ones never say it
    QCOMPARE(pace.rate(), before);
    QCOMPARE(pace.quietWindowMs(), limits.emptyCheckWindowMs);
    for (int i = 1; i < limits.emptyQuietWindowsForAlone; ++i) {
        pace.observeQuiet(0.0, 0, limits.emptyCheckWindowMs);
        QCOMPARE(pace.rate(), before);
        QVERIFY(pace.quietWindowDue(i * 1000 + 100000));  // counted every second
    }
    pace.observeQuiet(0.0, 0, limits.emptyCheckWindowMs);
    QCOMPARE(pace.rate(), limits.maxRate);
    QCOMPARE(pace.quietWindowMs(), limits.aloneCheckWindowMs);
    // A reading in between starts the count over, and the windows are short again.
    AdaptivePace again = started();
    again.observeQuiet(0.0, 0, limits.emptyCheckWindowMs);
    again.observeQuiet(1.0, 0, limits.emptyCheckWindowMs);
    QCOMPARE(again.quietWindowMs(), limits.quietWindowMs);
    again.observeQuiet(0.0, 0, limits.emptyCheckWindowMs);
    again.observeQuiet(0.0, 0, limits.emptyCheckWindowMs);
    QVERIFY(again.rate() < limits.maxRate);
}

// A foreground that syncs once a second, at any phase: the quiet windows the pace asks for, as
// long as it asks for them, when it asks, find it before they say nobody is there, or soon
// after. (Windows of 100 ms said nobody was there beside it nine times in ten: the deletion went
// at full speed and the foreground's syncs took ten times as long.)
void tst_AdaptivePace::aForegroundThatSyncsOnceASecondIsSeen()
{
    const AdaptivePace::Limits limits;
    qint64 aloneMs = 0;
    qint64 totalMs = 0;
    for (qint64 phase = 0; phase < 1000; phase += 50) {
        AdaptivePace pace(limits);
        pace.observeQuiet(1.0);
        // Deletion windows of 100 ms; the quiet windows where the pace asks for them. The
        // foreground's sync completes at phase + k seconds.
        qint64 now = 0;
        const qint64 endMs = 120'000;
        while (now < endMs) {
            if (pace.quietWindowDue(now)) {
                const qint64 length = pace.quietWindowMs();
                const qint64 firstSync = ((now - phase + 999) / 1000) * 1000 + phase;
                pace.observeQuiet(firstSync < now + length ? 1.0 : 0.0, 0, length);
                now += length;
            }
            const bool wasAlone = pace.nobodyElse();
            pace.observe(1.0, 100);
            now += 100;
            aloneMs += wasAlone ? 100 : 0;
            totalMs += 100;
        }
    }
    QVERIFY2(aloneMs * 10 <= totalMs, qPrintable(QStringLiteral("taken as alone %1 % of the time").arg(100.0 * aloneMs / totalMs)));
}

// The gate beside a foreground that syncs every `periodMs` at one phase, on a filesystem that
// keeps kestrin's deletions in memory (its windows show nothing but the syncs): the windows that
// check for nobody else, one span of three seconds, see it at any phase. (Windows of 500 ms a
// second apart missed a foreground that synced every one, two or three seconds at half of its
// phases, every time, and the deletion went at full speed beside it.)
void tst_AdaptivePace::aForegroundThatSyncsNowAndThenIsSeen_data()
{
    QTest::addColumn<qint64>("periodMs");
    QTest::newRow("once a second") << qint64(1000);
    QTest::newRow("every two seconds") << qint64(2000);
    QTest::newRow("every three seconds") << qint64(3000);
}

void tst_AdaptivePace::aForegroundThatSyncsNowAndThenIsSeen()
{
    QFETCH(qint64, periodMs);
    for (qint64 phase = 0; phase < periodMs; phase += 125) {
        MadeUpRun run;
        qint64 lastRead = 0;
        const AdaptiveActions actions = run.actions([&](bool, platform::DiskReading *reading) {
            // A sync at phase + k periods completed since the last read.
            const qint64 next = lastRead < phase ? phase : phase + ((lastRead - phase) / periodMs + 1) * periodMs;
            const bool synced = next <= run.now;
            lastRead = run.now;
            reading->requestMs = synced ? 1.0 : 0.0;
            reading->busyPercent = synced ? 1 : 0;
            return true;
        });
        AdaptivePace pace{AdaptivePace::Limits()};
        AdaptiveGate gate(&pace, actions);
        bool wasAlone = false;
        while (run.now < 60'000 && !wasAlone) {
            run.deleteUntil(&gate, run.now + 100, 1);
            wasAlone = pace.nobodyElse();
        }
        QVERIFY2(!wasAlone, qPrintable(QStringLiteral("phase %1 ms: nobody else at %2 ms").arg(phase).arg(run.now)));
    }
}

// A foreground that syncs twice a second, with kestrin's batches kept in memory until its next
// sync: the windows that hold a batch show nothing, the later ones show the syncs, the same
// whether a batch went before or not. Each batch is read in the first window after it that shows
// anything, and the rate climbs; read as empty, it stayed at the bottom (20 files a second for a
// minute, where the table pace went at thousands).
void tst_AdaptivePace::batchReadWhereItsWritesShow()
{
    MadeUpRun run;
    qint64 lastReadMs = 0;
    const AdaptiveActions actions = run.actions([&](bool deleting, platform::DiskReading *reading) {
        // Whether a sync (at 250 and 750 ms of each second) fell in the window since the last read.
        const bool synced = (run.now + 250) / 500 > (lastReadMs + 250) / 500;
        lastReadMs = run.now;
        reading->requestMs = synced && !deleting ? 0.5 : 0;
        reading->busyPercent = synced && !deleting ? 2 : 0;
        return true;
    });
    const AdaptivePace::Limits limits;
    AdaptivePace pace(limits);
    AdaptiveGate gate(&pace, actions);
    run.deleteUntil(&gate, 60'000, 1);
    QVERIFY2(pace.rate() > 10 * limits.startRate, qPrintable(QString::number(pace.rate())));
    QVERIFY(!pace.nobodyElse());
}

// A reading grows the rate by a tenth for each 100 ms of its window, for two and a half at most:
// a reading of a batch a second apart grows it by 27 %, one 100 ms apart by 10 %,
// and a window of 4 s (after a slow deletion) no faster than that, not forty times over.
void tst_AdaptivePace::longWindowGrowsAsMuchAsAShortOne()
{
    AdaptivePace shortWindows = started(startingAt500());
    AdaptivePace batchWindows = started(startingAt500());
    AdaptivePace longWindows = started(startingAt500());
    for (int i = 0; i < kFar + 5; ++i) {
        shortWindows.observe(1.0, 100);
        batchWindows.observe(1.0, 1000);
        longWindows.observe(1.0, 4000);
    }
    // The first readings give no verdict (too few to say the rate is not far above its quiet
    // level); the six after them grow.
    QCOMPARE(shortWindows.rate(), 500 * std::pow(1.1, 6));
    QCOMPARE(batchWindows.rate(), 500 * std::pow(1.1, 6 * 2.5));
    QCOMPARE(longWindows.rate(), batchWindows.rate());
}

// The "Pace:" line comes as a batch begins, and gives the batches since the last line whole: a line
// a second, given at whichever file came a second after the last one, fell within batches a
// little less or more than a second apart and split them ("240 files/s", then "1.0"; here 19,
// then 10, at 13 files a second). A batch longer than half a second still gets a line a second.
void tst_AdaptivePace::paceLineGivesWholeBatches()
{
    struct Case {
        double rate;
        qint64 eachMs;  // a deletion's time
        qint64 lateMs;  // sleeps end 0, 1 or 2 times this late: the bucket makes up for it
    };
    for (const Case &made : {Case{13, 1, 3}, Case{120, 2, 20}, Case{100, 12, 0}}) {
        MadeUpRun run;
        AdaptiveActions actions = run.actions([](bool, platform::DiskReading *reading) {
            reading->requestMs = 1.0;
            reading->busyPercent = 50;
            return true;
        });
        actions.quiet = false;
        int sleeps = 0;
        actions.sleep = [&](qint64 ms) { run.now += ms + made.lateMs * (sleeps++ % 3); };
        AdaptivePace::Limits limits;
        limits.minRate = limits.startRate = limits.maxRate = made.rate;
        limits.jitter = 0;  // batches of the same size, for the line's figure to be told
        AdaptivePace pace(limits);
        AdaptiveGate gate(&pace, actions);
        MessageLog log;
        run.deleteUntil(&gate, 30'000, made.eachMs);
        QStringList rates;
        for (const QString &line : log.debug().filter(QStringLiteral("Pace: ")))
            rates.append(line.section(QLatin1Char(' '), 1, 1));
        const QString got = QStringLiteral("%1 files/s, %2 ms a file: ").arg(made.rate).arg(made.eachMs) + rates.join(QLatin1Char(' '));
        // At 12 ms a file a batch of 100 takes 1.2 s, with no pause after it: a line a second.
        if (made.eachMs * made.rate > 1000) {
            QVERIFY2(rates.size() >= 28, qPrintable(got));
            continue;
        }
        QVERIFY2(rates.size() >= 18, qPrintable(got));
        for (const QString &rate : rates)
            QVERIFY2(std::abs(rate.toDouble() - made.rate) <= 0.1 * made.rate, qPrintable(got));
    }
}

// A disk's own periodic work, read at a fixed cadence, is read at the same moment of its cycle
// each time. Here a sync every 500 ms (as the lab's latency probe) puts a window that holds it
// 12 % over the others, and kestrin's deletions cost the disk nothing: with batches a second
// apart and quiet windows every two seconds, the quiet windows fell between the syncs and the
// batches' windows on them, and the rate stayed at the bottom. Varied at random, both kinds of
// window fall at every moment of the cycle.
void tst_AdaptivePace::periodicWorkReadAtEveryMoment()
{
    QStringList rates;
    for (const double jitter : {AdaptivePace::Limits().jitter, 0.0}) {
        double lowest = AdaptivePace::Limits().maxRate;
        for (const qint64 offsetMs : {0, 40, 60, 140, 250, 360, 460}) {
            MadeUpRun run;
            qint64 lastReadMs = 0;
            const AdaptiveActions actions = run.actions([&](bool, platform::DiskReading *reading) {
                const auto syncs = [offsetMs](qint64 ms) { return (ms + 1'000'000 - offsetMs) / 500; };
                const bool holdsSync = syncs(run.now) > syncs(lastReadMs);
                lastReadMs = run.now;
                reading->requestMs = holdsSync ? 1.12 : 1.0;
                reading->busyPercent = 50;
                return true;
            });
            AdaptivePace::Limits limits;
            limits.jitter = jitter;
            AdaptivePace pace(limits);
            AdaptiveGate gate(&pace, actions);
            run.deleteUntil(&gate, 60'000, 0);
            rates.append(QStringLiteral("%1@%2: %3").arg(jitter).arg(offsetMs).arg(qRound(pace.rate())));
            lowest = std::min(lowest, pace.rate());
        }
        if (jitter > 0)
            QVERIFY2(lowest > 200, qPrintable(rates.join(QStringLiteral(", "))));
        else
            QVERIFY2(lowest < 50, qPrintable(rates.join(QStringLiteral(", "))));
    }
}

// A stop cuts the pause before a batch short: the gate leaves it at once rather than reading the
// disk until the pause's end (a sleep that returns at once would spin).
// Every third batch's reading above the rest, the others quiet: a little above is another's
// periodic work, and the climb goes on; far above is a batch the disk could not take beside the
// foreground (on the lab's hard disk such batches read 10-18 ms against a quiet 6, and cost the
// foreground 1.3 times its p99), and the rate eases off each time.
void tst_AdaptivePace::oneReadingFarAboveEasesOff_data()
{
    QTest::addColumn<double>("third");
    QTest::addColumn<bool>("climbs");
    QTest::newRow("a little above") << 1.1 << true;
    QTest::newRow("far above") << 2.0 << false;
}

void tst_AdaptivePace::oneReadingFarAboveEasesOff()
{
    QFETCH(double, third);
    QFETCH(bool, climbs);
    AdaptivePace::Limits limits;
    limits.startRate = 100;
    AdaptivePace pace = started(limits);
    for (int batch = 1; batch <= 60; ++batch)
        pace.observe(batch % 3 == 0 ? third : 1.0, 1000);
    if (climbs)
        QVERIFY2(pace.rate() > 1000, qPrintable(QString::number(pace.rate())));
    else
        QVERIFY2(pace.rate() <= limits.startRate, qPrintable(QString::number(pace.rate())));
}

void tst_AdaptivePace::stopEndsThePauseBeforeABatch()
{
    bool stopped = false;
    int reads = 0;
    MadeUpRun run;
    AdaptiveActions actions = run.actions([&](bool, platform::DiskReading *reading) {
        ++reads;
        reading->requestMs = 1.0;
        return true;
    });
    actions.sleep = [&](qint64 ms) { run.now += stopped ? 0 : ms; };  // a stop cuts every sleep short
    AdaptivePace pace{AdaptivePace::Limits()};
    AdaptiveGate gate(&pace, actions);
    for (int i = 0; i < 100; ++i) {  // a few batches at the start rate
        gate.beforeDeletion(0);
        gate.afterDeletion(0);
    }
    stopped = true;
    const int readsBefore = reads;
    for (int i = 0; i < 100; ++i) {
        gate.beforeDeletion(0);
        gate.afterDeletion(0);
    }
    QVERIFY2(reads - readsBefore <= 200, qPrintable(QString::number(reads - readsBefore)));
}

// The journal's commit time is a signal of its own, with its own baseline: it rising alone is
// load (a foreground that syncs waits for commits that carry the deletions), and a disk without
// a journal (0) or a reading before its baseline says nothing.
void tst_AdaptivePace::journalCommitTimeIsASignal()
{
    AdaptivePace pace{startingAt500()};
    pace.observeQuiet(PaceSignals{1.0, 0.5});
    QCOMPARE(pace.commitBaseline(), 0.5);
    const double start = pace.rate();
    // Each reading after a commit that ended since the one before (the figure moves).
    for (int i = 0; i < kFar; ++i)
        pace.observe(PaceSignals{1.0, 1.7 + i * 0.01}, 100);  // the request time as quiet as ever
    QCOMPARE(pace.rate(), start / 2);

    AdaptivePace noJournal{AdaptivePace::Limits()};
    noJournal.observeQuiet(PaceSignals{1.0, 0});
    for (int i = 0; i < 100; ++i)
        noJournal.observe(PaceSignals{1.0, 0}, 100);
    QVERIFY(noJournal.rate() > start);
    QCOMPARE(noJournal.commitBaseline(), 0.0);
}

// kestrin's own deferred writes, done in quiet windows, raise those windows' readings, and with
// them the quiet median and its spread, but not the lowest of the last quiet readings while one
// clean window is among them: a median of five readings over twice that is far above, whatever
// the quiet median (at full speed they are in most: a quartile rose with them, and the deletion went on
// at 10,000-50,000 files a second beside a foreground it slowed 3 to 10 times).
void tst_AdaptivePace::quietLevelAgainstKestrinsOwnWrites()
{
    const AdaptivePace::Limits limits = startingAt500();
    AdaptivePace pace(limits);
    for (int i = 0; i < limits.baselineWindows; ++i)
        pace.observeQuiet(i == 17 ? 1.0 : 3.0 + (i % 3));  // one clean, the rest with kestrin's writes
    QCOMPARE(pace.baseline(), 4.0);
    const double before = pace.rate();
    feed(&pace, 2.5, kFar);  // over twice the clean reading: far above, halved
    QCOMPARE(pace.rate(), before / 2);

    // A foreground that really got slower is taken at its word once the low readings are old.
    for (int i = 0; i < limits.lowestWindows; ++i)
        pace.observeQuiet(3.0);
    QVERIFY(pace.requestThreshold() > 3.0);
}

// A foreground that writes in bursts (a group commit every few windows, nothing completed in
// between): the windows between its bursts have no data, and must neither read as an empty disk
// nor let the rate climb; its bursts beside the deletion read as load.
void tst_AdaptivePace::burstyForegroundKeepsItDown()
{
    const AdaptivePace::Limits limits = AdaptivePace::Limits();
    AdaptivePace pace(limits);
    // Quiet windows: a burst of 2 ms requests, then a lull.
    pace.observeQuiet(2.0);
    pace.observeQuiet(0.0);
    const double start = pace.rate();
    // Beside the deletion its bursts take 5 ms, one window in four; the other windows are empty.
    for (int second = 0; second < 30; ++second) {
        for (int window = 0; window < 10; ++window)
            pace.observe(window % 4 == 0 ? 5.0 : 0.0, 100);
        pace.observeQuiet(second % 2 ? 2.0 : 0.0);
    }
    QVERIFY2(pace.rate() <= start, qPrintable(QString::number(pace.rate())));
    QVERIFY(pace.rate() < limits.maxRate);
}

// A signal that does not move is no data, and the rate stays where it is. The disk's statistics
// switched off read empty in every window, whoever is on the disk: never "nobody else", never a
// climb. A journal whose count of commits has not moved since the last reading says nothing of
// the window: with no request completed either, the rate does not grow (a replayed trace with a
// frozen figure grew it in 87 of 225 such windows).
void tst_AdaptivePace::signalsThatDoNotMoveAreNoData()
{
    const AdaptivePace::Limits limits;
    AdaptivePace statisticsOff(limits);
    for (int second = 0; second < 30; ++second) {
        for (int i = 0; i < 10; ++i)
            statisticsOff.observe(0.0, 100);
        statisticsOff.observeQuiet(0.0, 0, statisticsOff.quietWindowMs());
    }
    QVERIFY(!statisticsOff.nobodyElse());
    QCOMPARE(statisticsOff.rate(), limits.startRate);

    // Seen to move while kestrin deletes, the same empty windows do say it.
    AdaptivePace moving(limits);
    moving.observe(0.2, 100);
    for (int i = 0; i < limits.emptyQuietWindowsForAlone; ++i)
        moving.observeQuiet(0.0, 0, limits.emptyCheckWindowMs);
    QVERIFY(moving.nobodyElse());

    // The gate gives a commit time only for commits that ended in the window: a journal whose
    // count does not move, beside a disk on which no request completes, is no data.
    MadeUpRun run;
    AdaptiveActions actions = run.actions([](bool, platform::DiskReading *reading) {
        reading->requestMs = 0;
        reading->busyPercent = 5;
        return true;
    });
    actions.readJournal = [](platform::JournalCommits *commits) {
        *commits = platform::JournalCommits{7, 1.0};
        return true;
    };
    AdaptivePace frozen(limits);
    frozen.observeQuiet(PaceSignals{0.5, 1.0});
    AdaptiveGate gate(&frozen, actions);
    run.deleteUntil(&gate, 30'000, 10);
    QCOMPARE(frozen.rate(), limits.startRate);
}

// The adaptive gate against a made-up disk and clock: the disk's readings fail where a row says,
// in the quiet windows (the read right after the gate's pause) or in the windows with deletions.
// A reading that failed is no data: neither an empty disk nor the last reading again.
void tst_AdaptivePace::failedReadingIsNoData_data()
{
    QTest::addColumn<bool>("quietFails");         // every quiet window's reading fails
    QTest::addColumn<int>("deletingReadings");    // readings of windows with deletions before they fail; -1: never
    QTest::addColumn<bool>("climbs");             // the rate rises above where it started

    QTest::newRow("every reading taken: a quiet disk lets it climb") << false << -1 << true;
    QTest::newRow("the quiet windows' readings fail") << true << -1 << false;
    QTest::newRow("the deletions' readings fail after the first") << false << 1 << false;
    QTest::newRow("the deletions' readings fail from the start") << false << 0 << false;
}

void tst_AdaptivePace::failedReadingIsNoData()
{
    QFETCH(bool, quietFails);
    QFETCH(int, deletingReadings);
    QFETCH(bool, climbs);
    int deletingTaken = 0;
    // The disk: nobody else on it, 1 ms a request, whether deleting or not.
    MadeUpRun run;
    const AdaptiveActions actions = run.actions([&](bool deleting, platform::DiskReading *reading) {
        if (!deleting && quietFails)
            return false;
        if (deleting && deletingReadings >= 0 && deletingTaken++ >= deletingReadings)
            return false;
        reading->requestMs = 1.0;
        reading->busyPercent = 5;
        return true;
    });
    AdaptivePace pace{AdaptivePace::Limits()};
    AdaptiveGate gate(&pace, actions);
    // Sixty seconds of deletions of 10 ms each.
    run.deleteUntil(&gate, 60'000, 10);
    QVERIFY(!pace.nobodyElse());
    if (climbs)
        QVERIFY2(pace.rate() > AdaptivePace::Limits().startRate * 10, qPrintable(QString::number(pace.rate())));
    else
        QCOMPARE(pace.rate(), AdaptivePace::Limits().startRate);
}

// Readings around `level` with a spread of `sigma`, the same for every run (a fixed seed).
class Noise
{
public:
    explicit Noise(quint32 seed) : random(seed) {}
    double operator()(double level, double sigma)
    {
        // The sum of twelve uniform draws less six is close to a standard normal one.
        double sum = -6;
        for (int i = 0; i < 12; ++i)
            sum += random.generateDouble();
        return std::max(1e-3, level + sigma * sum);
    }

private:
    QRandomGenerator random;
};

// The quiet windows' readings and those with deletions, each with the same spread (5 %, about the
// nbd cloud disk's), their medians apart by `shift`, over 20 seeds of noise: a shift within the
// noise lets the rate climb to the maximum (easing off once at most on a chance high; with 2 %,
// two seeds of the 20 eased off more often); one of 10 % (the signals at 300 files a second
// there, which cost the foreground 12 % on its p99) or more takes it down. 5 % is the margin
// itself, and goes either way.
void tst_AdaptivePace::judgedAgainstTheQuietNoise_data()
{
    QTest::addColumn<double>("shift");
    QTest::addColumn<bool>("climbs");
    QTest::addColumn<int>("seedsThatMust");  // of 20
    QTest::newRow("the same noise") << 0.0 << true << 20;
    QTest::newRow("2 % higher, within the noise") << 0.02 << true << 18;
    QTest::newRow("10 % higher") << 0.10 << false << 18;
    QTest::newRow("15 % higher") << 0.15 << false << 20;
    QTest::newRow("50 % higher") << 0.50 << false << 20;
}

void tst_AdaptivePace::judgedAgainstTheQuietNoise()
{
    QFETCH(double, shift);
    QFETCH(bool, climbs);
    QFETCH(int, seedsThatMust);
    const AdaptivePace::Limits limits = startingAt500();
    QStringList rates;
    int did = 0;
    for (quint32 seed = 1; seed <= 20; ++seed) {
        Noise noise(seed);
        AdaptivePace pace(limits);
        // Sixty seconds: a quiet window every two seconds, the first five one after another.
        for (int i = 0; i < limits.minQuietWindows; ++i)
            pace.observeQuiet(noise(1.0, 0.05));
        for (int second = 0; second < 60; ++second) {
            for (int window = 0; window < 10; ++window)
                pace.observe(noise(1.0 + shift, 0.05), 100);
            if (second % 2)
                pace.observeQuiet(noise(1.0, 0.05));
        }
        rates.append(QString::number(qRound(pace.rate())));
        did += (climbs ? pace.rate() >= limits.maxRate * limits.easing : pace.rate() < limits.startRate) ? 1 : 0;
    }
    QVERIFY2(did >= seedsThatMust, qPrintable(QStringLiteral("files/s: ") + rates.join(QStringLiteral(", "))));
}

// A disk whose signal rises with the rate (the quiet level, and 10 % more at 1,000 files a
// second, as the nbd cloud disk's commit time): the pace finds where the signal leaves the quiet
// noise and stays near it, instead of halving to half of it and climbing back.
void tst_AdaptivePace::staysNearTheLimit()
{
    const AdaptivePace::Limits limits;
    Noise noise(7);
    AdaptivePace pace(limits);
    for (int i = 0; i < limits.minQuietWindows; ++i)
        pace.observeQuiet(noise(1.0, 0.03));
    QVector<double> rates;
    for (int second = 0; second < 120; ++second) {
        for (int window = 0; window < 10; ++window) {
            pace.observe(noise(1.0 + 0.1 * pace.rate() / 1000.0, 0.03), 100);
            if (second >= 60)
                rates.append(pace.rate());
        }
        if (second % 2)
            pace.observeQuiet(noise(1.0, 0.03));
    }
    std::sort(rates.begin(), rates.end());
    // The margin here is 5 % above the quiet level (its floor: the spread's is less), which the
    // signal reaches at about 500 files a second; the median of the last three readings, with
    // its wider margin, at about 700. The pace stays below that, within a band of itself (it
    // went 218-376 here: it climbs slower as the readings near the margin), not halving to a
    // quarter of it and climbing back.
    const double low = rates[rates.size() / 10];
    const double high = rates[rates.size() * 9 / 10];
    const QString got = QStringLiteral("%1 to %2 files/s").arg(low).arg(high);
    QVERIFY2(low >= 200 && high <= 600, qPrintable(got));
    QVERIFY2(high / low <= 1.8, qPrintable(got));
}

// The first quiet windows, all at `level` exactly: no spread, so the margin is its floor.
static void quietWithoutSpread(AdaptivePace *pace, double level = 1.0)
{
    for (int i = 0; i < AdaptivePace::Limits().minQuietWindows; ++i)
        pace->observeQuiet(level);
}

// Quiet readings without spread: the margin is its floor, 5 % above the quiet level. A climb
// whose readings are at four fifths of the way up to it grows by a fifth of the full growth: the
// signal rises with the rate, and a climb at full speed up to the margin passed it by half before
// the readings could say so.
void tst_AdaptivePace::climbSlowsNearTheMargin()
{
    AdaptivePace far{startingAt500()};
    AdaptivePace near{startingAt500()};
    quietWithoutSpread(&far);
    quietWithoutSpread(&near);
    for (int i = 0; i < kFar + 10; ++i) {
        far.observe(1.0, 100);
        near.observe(1.04, 100);
    }
    QVERIFY2(far.rate() > 500 * 2.5, qPrintable(QString::number(far.rate())));
    QVERIFY2(near.rate() > 500 && near.rate() < 500 * 1.3, qPrintable(QString::number(near.rate())));
}

// One reading above the margin soon after the start sets where the disk's limit seems to be, at
// the bottom: the slow climb near it still goes by the fixed step (a share of 25 files a second
// is a fraction of a file, and such a climb held the lab's runs at 20 to 30 files a second for
// ten seconds and more).
void tst_AdaptivePace::aLimitAtTheBottomHoldsNoCrawl()
{
    AdaptivePace pace{AdaptivePace::Limits()};
    quietWithoutSpread(&pace);
    feed(&pace, 1.0, kFar);
    feed(&pace, 1.1, 2);  // above the margin, not far above it: eased off
    const double eased = pace.rate();
    QVERIFY2(eased < 40, qPrintable(QString::number(eased)));
    feed(&pace, 1.0, kFar + 15);
    QVERIFY2(pace.rate() >= 60, qPrintable(QString::number(pace.rate())));
}

// The gate against a made-up disk whose request time is 1 ms with nothing deleted and
// `deletingMs` in a window that holds deletions: the pauses between batches are read a window at
// a time, the window that holds a batch as one with deletions, the last before the next batch as
// a quiet window.
void tst_AdaptivePace::pausesBetweenBatchesAreQuietWindows_data()
{
    QTest::addColumn<double>("deletingMs");
    QTest::addColumn<bool>("climbs");
    QTest::newRow("the batches read as the pauses do") << 1.0 << true;
    QTest::newRow("the batches read 30 % higher") << 1.3 << false;
}

void tst_AdaptivePace::pausesBetweenBatchesAreQuietWindows()
{
    QFETCH(double, deletingMs);
    QFETCH(bool, climbs);
    int quietReads = 0;
    MadeUpRun run;
    const AdaptiveActions actions = run.actions([&](bool deleting, platform::DiskReading *reading) {
        reading->requestMs = deleting ? deletingMs : 1.0;
        quietReads += deleting ? 0 : 1;
        reading->busyPercent = 50;
        return true;
    });
    const AdaptivePace::Limits limits = startingAt500();
    AdaptivePace pace(limits);
    AdaptiveGate gate(&pace, actions);
    run.deleteUntil(&gate, 120'000, 1);  // deletions of empty files: a millisecond each
    QCOMPARE(pace.baseline(), 1.0);
    if (climbs) {
        QVERIFY2(pace.rate() > limits.startRate * 2, qPrintable(QString::number(pace.rate())));
    } else {
        QVERIFY2(pace.rate() < limits.startRate, qPrintable(QString::number(pace.rate())));
        // Slower, most of each second is a pause: most reads are of quiet windows.
        QVERIFY2(quietReads > 120 * 5, qPrintable(QString::number(quietReads)));
    }
}

// What a batch leaves for the disk lifts the first windows of the pause after it: here the
// windows up to 700 ms after a deletion read 1.3 ms, the rest 1.0. The quiet level is the last
// window's before the next batch, one a batch: with every window of the pause, most of a pause of
// a second read 1.3, and so did the quiet level, beside which the batches' own 1.3 read quiet.
void tst_AdaptivePace::quietLevelFromThePausesEnd()
{
    MadeUpRun run;
    qint64 lastDeletion = -1;
    const AdaptiveActions actions = run.actions([&](bool deleting, platform::DiskReading *reading) {
        if (deleting)
            lastDeletion = run.now;
        const bool lifted = lastDeletion >= 0 && run.now - lastDeletion <= 700;
        reading->requestMs = lifted ? 1.3 : 1.0;
        reading->busyPercent = 50;
        return true;
    });
    AdaptivePace::Limits limits;
    limits.jitter = 0;
    AdaptivePace pace(limits);
    AdaptiveGate gate(&pace, actions);
    run.deleteUntil(&gate, 60'000, 1);
    QCOMPARE(pace.baseline(), 1.0);
    QVERIFY2(pace.rate() < 2 * limits.startRate, qPrintable(QString::number(pace.rate())));
}

// An idle disk whose filesystem defers its writes: deletions that take no time, and the disk
// reads empty but for the journal's commit every 5 s. The long quiet windows that check for
// nobody else are taken in the pauses between batches (a hostile test found the pace held at
// 20 files a second for two minutes on such a disk, where the table pace went at 4,000). With
// the disk's counters still, nobody else is never concluded: the journal's commits are data, but
// each is the reading of the batch before it, which it carries, and with no quiet level the rate
// stays where it started.
void tst_AdaptivePace::idleDiskWithDeferredWrites_data()
{
    QTest::addColumn<bool>("diskCounts");   // the disk's counters show the commits' requests
    QTest::addColumn<bool>("nobodyElse");   // and so the pace finds nobody else on the disk
    QTest::newRow("the disk counts the commits") << true << true;
    QTest::newRow("its statistics switched off, the journal's commits end") << false << false;
}

void tst_AdaptivePace::idleDiskWithDeferredWrites()
{
    QFETCH(bool, diskCounts);
    QFETCH(bool, nobodyElse);
    MadeUpRun run;
    quint64 commits = 0;
    AdaptiveActions actions = run.actions([&](bool, platform::DiskReading *reading) {
        const bool commit = diskCounts && run.now % 5000 < 100;
        reading->requestMs = commit ? 0.5 : 0;
        reading->busyPercent = commit ? 4 : 0;
        return true;
    });
    actions.readJournal = [&](platform::JournalCommits *read) {
        commits = quint64(run.now / 5000);
        *read = platform::JournalCommits{commits, 2.0};
        return true;
    };
    AdaptivePace pace{AdaptivePace::Limits()};
    AdaptiveGate gate(&pace, actions);
    while (run.now < 60'000 && !pace.nobodyElse())
        run.deleteUntil(&gate, run.now + 100, 0);
    QCOMPARE(pace.nobodyElse(), nobodyElse);
    if (nobodyElse)
        QVERIFY2(run.now <= 30'000, qPrintable(QString::number(run.now)));
    else
        QCOMPARE(pace.rate(), AdaptivePace::Limits().startRate);
}

// The loop takes the files by place where the list kept places (the files' own records read once
// for many), each file once, and in listing order where it did not.
void tst_AdaptivePace::deletesInPlaceOrder()
{
    for (const bool withPlaces : {true, false}) {
        FileList list(QStringLiteral("/w"), withPlaces);
        QStringList listed;
        for (int folder = 0; folder < 3; ++folder) {
            const int tag = list.addFolder(FileList::kRootFolder, platform::nameRef(platform::nativeForm(QString::number(folder))));
            for (int i = 0; i < 40; ++i) {  // made in turn across the folders: place i * 3 + folder
                const QString name = QStringLiteral("f%1").arg(i * 3 + folder, 3, 10, QLatin1Char('0'));
                list.addFile(tag, platform::nameRef(platform::nativeForm(name)), quint64(i * 3 + folder));
                listed << name;
            }
        }
        MadeUpRun run;
        AdaptiveActions actions = run.actions([](bool, platform::DiskReading *reading) {
            reading->requestMs = 1.0;
            return true;
        });
        QStringList deleted;
        actions.fileBytes = [](const FileList::File &) { return qint64(0); };
        actions.deleteFile = [&](const FileList::File &file) {
            deleted << platform::displayForm(file.name);
            return DeletionResult{true, 0};
        };
        AdaptivePace pace{AdaptivePace::Limits()};
        AdaptiveGate gate(&pace, actions);
        deleteAdaptively(list, &gate, actions);
        QStringList byPlace = listed;
        byPlace.sort();
        QCOMPARE(deleted, withPlaces ? byPlace : listed);
    }
}

QTEST_APPLESS_MAIN(tst_AdaptivePace)
#include "tst_adaptivepace.moc"
