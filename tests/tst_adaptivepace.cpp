#include "deletion/adaptivepace.h"
#include "deletion/pacing.h"

#include <QtTest>

// The adaptive pace against signal traces, on a made-up clock: windows of 100 ms, a quiet
// baseline of 1.0 unless a case says otherwise.
class tst_AdaptivePace : public QObject
{
    Q_OBJECT

private slots:
    void quietDiskClimbsToTheMaximum();
    void loadHalvesAtOnceAndKeepsItDown();
    void neverBelowTheMinimum();
    void backUpAfterTheLoadEnds();
    void recordedTrace();
    void bigFilesCostMore_data();
    void bigFilesCostMore();
    void slowDeletionPausesFourSeconds();
    void nobodyElseOnTheDisk();
    void quietWindowEveryTwoSeconds();
    void busyForegroundCeiling();
    void neverBelowTheTable_data();
    void neverBelowTheTable();
    void tokensSpentAtTheRate();
    void windowWithoutDataHoldsTheRate();
    void longWindowGrowsAsMuchAsAShortOne();
    void baselineIsTheLowestOfTheLastQuietWindows();
    void burstyForegroundKeepsItDown();
};

// The rate's own rules, without the floor the table pace sets at a quiet window's busy reading.
static AdaptivePace::Limits mechanics()
{
    AdaptivePace::Limits limits;
    limits.neverBelowTheTable = false;
    return limits;
}

static AdaptivePace started(const AdaptivePace::Limits &limits = mechanics(), double baseline = 1.0)
{
    AdaptivePace pace(limits);
    pace.observeQuiet(baseline);
    return pace;
}

// Quiet windows in which nothing else used the disk, as many as it takes to say nobody is there.
static void emptyQuietWindows(AdaptivePace *pace, double busyPercent = 0)
{
    for (int i = 0; i < AdaptivePace::Limits().emptyQuietWindowsForAlone; ++i)
        pace->observeQuiet(0.0, busyPercent);
}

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
    const double seconds = feed(&pace, 1.0, 600, limits.maxRate);
    QVERIFY2(seconds > 0 && seconds <= 30, qPrintable(QString::number(seconds)));
    feed(&pace, 1.2, 100);  // a little noise is no load
    QCOMPARE(pace.rate(), limits.maxRate);
}

void tst_AdaptivePace::loadHalvesAtOnceAndKeepsItDown()
{
    AdaptivePace pace = started();
    feed(&pace, 1.0, 600);
    const double before = pace.rate();
    pace.observe(3.0, 100);
    QCOMPARE(pace.rate(), before / 2);
    // A second of load: halved again with every loaded window.
    feed(&pace, 3.0, 9);
    QVERIFY(pace.rate() <= before / 512);
    // Quiet again, the growth waits out its hold before it climbs.
    const double held = pace.rate();
    feed(&pace, 1.0, 9);
    QCOMPARE(pace.rate(), held);
}

void tst_AdaptivePace::neverBelowTheMinimum()
{
    AdaptivePace::Limits limits = mechanics();
    AdaptivePace pace = started(limits);
    feed(&pace, 1000.0, 600);
    QCOMPARE(pace.rate(), limits.minRate);
    // And it still deletes: at the minimum rate a file waits no longer than 1 / minRate.
    qint64 now = 0;
    qint64 longest = 0;
    for (int i = 0; i < 100; ++i) {
        const qint64 delay = pace.delayBeforeMs(0, now);
        longest = qMax(longest, delay);
        now += delay;
    }
    QVERIFY(longest <= qint64(1000 / limits.minRate) + 1);
}

void tst_AdaptivePace::backUpAfterTheLoadEnds()
{
    AdaptivePace pace = started();
    feed(&pace, 5.0, 300);  // thirty seconds of load
    const double seconds = feed(&pace, 1.0, 600, AdaptivePace::Limits().maxRate);
    QVERIFY2(seconds > 0 && seconds <= 30, qPrintable(QString::number(seconds)));
}

// The average request time of this machine's disk under the "sync writes" foreground, every
// 100 ms, from bench/results/signals-trace.csv (round 2): alone, then with a deleter at 3,000 files
// a second, which doubled the foreground's p99. The request time rises by a fifth to a third
// with that load, and by far more in a few spikes: enough windows pass 1.3 times the quiet level
// to bring the rate down from the maximum to below a hundred files a second.
void tst_AdaptivePace::recordedTrace()
{
    const QVector<double> alone{
        0.055, 0.057, 0.059, 0.051, 0.053, 0.069, 0.054, 0.050, 0.057, 0.044, 0.049, 0.051, 0.051, 0.050,
        0.050, 0.051, 0.048, 0.053, 0.050, 0.048, 0.050, 0.045, 0.047, 0.042, 0.060, 0.044, 0.057, 0.053,
        0.060, 0.050, 0.045, 0.042, 0.037, 0.037, 0.040, 0.044, 0.037, 0.037, 0.038, 0.044, 0.050, 0.048,
        0.037, 0.036, 0.036, 0.043, 0.050, 0.066, 0.055, 0.050, 0.050, 0.051, 0.050, 0.049, 0.046, 0.036};
    const QVector<double> withDeleter{
        0.061, 0.064, 0.062, 0.065, 0.064, 0.059, 0.058, 0.064, 0.065, 0.063, 0.064, 0.059, 0.054, 0.055,
        0.055, 0.055, 0.056, 0.055, 0.056, 0.056, 0.053, 0.058, 0.059, 0.060, 0.057, 0.058, 0.057, 0.057,
        0.055, 0.057, 0.059, 0.057, 0.057, 0.065, 0.062, 0.066, 0.082, 0.066, 0.065, 0.064, 0.063, 0.059,
        0.060, 0.059, 0.060, 0.059, 0.060, 0.060, 0.061, 0.060, 0.059, 0.064, 0.061, 0.060, 0.066, 0.062,
        0.065, 0.061, 0.066, 0.162, 0.145, 0.060, 0.058, 0.056, 0.057, 0.058, 0.059, 0.060, 0.063, 0.074,
        0.072, 0.061, 0.060, 0.066, 0.056, 2.629, 4.187, 0.046, 0.058, 0.062, 0.060};
    const AdaptivePace::Limits limits = mechanics();
    AdaptivePace pace = started(limits, 0.050);
    for (int pass = 0; pass < 3; ++pass)
        for (double value : alone)
            pace.observe(value, 100);
    // Alone, the trace's own jitter crosses the line twice a pass (0.066, 0.069); the rate
    // still stays near the top.
    QVERIFY2(pace.rate() >= limits.maxRate / 4, qPrintable(QString::number(pace.rate())));
    int halvings = 0;
    for (double value : withDeleter) {
        const double before = pace.rate();
        pace.observe(value, 100);
        halvings += pace.rate() < before ? 1 : 0;
    }
    QCOMPARE(halvings, 12);  // 0.066 and above are load: 1.3 x 0.050 = 0.065
    QVERIFY2(pace.rate() < 100, qPrintable(QString::number(pace.rate())));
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
    const int files = 2000;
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
    AdaptivePace pace{mechanics()};
    emptyQuietWindows(&pace);
    const double seconds = feed(&pace, 5.0, 600, AdaptivePace::Limits().maxRate);
    QVERIFY2(seconds > 0 && seconds <= 30, qPrintable(QString::number(seconds)));
    // Alone, the disk is looked at every second, so that someone who comes is seen soon; then
    // the rate starts over from the start rate rather than halving down from the maximum.
    QVERIFY(pace.quietWindowDue(0));
    QVERIFY(!pace.quietWindowDue(999));
    QVERIFY(pace.quietWindowDue(1000));
    pace.observeQuiet(0.05);  // someone came
    QCOMPARE(pace.rate(), AdaptivePace::Limits().startRate);
    pace.observe(5.0, 100);
    QCOMPARE(pace.rate(), AdaptivePace::Limits().startRate / 2);
    QVERIFY(!pace.quietWindowDue(2500));  // with someone there, every two seconds again
    QVERIFY(pace.quietWindowDue(3000));
}

void tst_AdaptivePace::quietWindowEveryTwoSeconds()
{
    AdaptivePace pace{AdaptivePace::Limits()};
    QVERIFY(pace.quietWindowDue(0));  // the first thing: the baseline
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

// A quiet window that finds the disk busy most of the time keeps the rate under the ceiling for
// such a foreground, however quiet the signal; a later one that finds it less busy lifts it.
void tst_AdaptivePace::busyForegroundCeiling()
{
    const AdaptivePace::Limits limits;
    AdaptivePace pace(limits);
    pace.observeQuiet(1.0, 80);
    feed(&pace, 1.0, 600);
    QCOMPARE(pace.rate(), limits.besideBusyMaxRate);
    pace.observeQuiet(1.0, limits.busyForegroundPercent - 1);
    QVERIFY(feed(&pace, 1.0, 600, limits.maxRate) > 0);
    pace.observeQuiet(1.0, 100);  // busy again: down to the ceiling at once
    QCOMPARE(pace.rate(), limits.besideBusyMaxRate);
    // Busy, yet no request completed in the window: requests slower than it (a deep queue, a
    // throttled volume), not an empty disk; the ceiling stays and the baseline before with it.
    pace.observeQuiet(0.0, 100);
    QCOMPARE(pace.ceiling(), limits.besideBusyMaxRate);
    QVERIFY(pace.rate() <= limits.besideBusyMaxRate);
    QCOMPARE(pace.baseline(), 1.0);
    pace.observe(5.0, 100);  // still load against that baseline
    QVERIFY(pace.rate() <= limits.besideBusyMaxRate / 2);
    emptyQuietWindows(&pace);  // idle and nothing in flight, again and again: alone
    QCOMPARE(pace.ceiling(), limits.maxRate);
    QCOMPARE(pace.rate(), limits.maxRate);
}

// However loaded the signal reads, the rate stays at what the table pace would delete at the quiet
// window's busy reading (its deletions taken as free), and at least the minimum.
void tst_AdaptivePace::neverBelowTheTable_data()
{
    QTest::addColumn<double>("busyPercent");
    QTest::addColumn<double>("floor");
    QTest::newRow("light: 100 per 20 ms") << 10.0 << 5000.0;
    QTest::newRow("half: 50 per 50 ms") << 45.0 << 1000.0;
    QTest::newRow("busy: 20 per 100 ms") << 70.0 << 200.0;
    QTest::newRow("busiest: 5 per 500 ms, under the minimum") << 95.0 << AdaptivePace::Limits().minRate;
}

void tst_AdaptivePace::neverBelowTheTable()
{
    QFETCH(double, busyPercent);
    QFETCH(double, floor);
    AdaptivePace pace{AdaptivePace::Limits()};
    pace.observeQuiet(1.0, busyPercent);
    QVERIFY(pace.rate() >= floor);
    feed(&pace, 10.0, 100);
    QCOMPARE(pace.rate(), floor);
    QVERIFY(pace.rate() <= pace.ceiling());
}

void tst_AdaptivePace::tokensSpentAtTheRate()
{
    AdaptivePace::Limits limits;
    limits.startRate = 500;
    AdaptivePace pace(limits);
    qint64 now = 0;
    for (int i = 0; i < 5000; ++i)
        now += pace.delayBeforeMs(0, now);
    QVERIFY2(qAbs(now - 10000) <= 200, qPrintable(QString::number(now)));  // 5,000 files at 500 a second
}

// A window without data (no request completed) is neither load nor quiet: the rate stays. One quiet
// window without data is not yet a disk with nobody else on it; several in a row are.
void tst_AdaptivePace::windowWithoutDataHoldsTheRate()
{
    AdaptivePace pace = started();
    feed(&pace, 1.0, 20);
    const double before = pace.rate();
    pace.observe(0.0, 100);
    QCOMPARE(pace.rate(), before);
    for (int i = 1; i < AdaptivePace::Limits().emptyQuietWindowsForAlone; ++i) {
        pace.observeQuiet(0.0, 0);
        QCOMPARE(pace.rate(), before);
        QVERIFY(pace.quietWindowDue(i * 1000 + 100000));  // counted every second
    }
    pace.observeQuiet(0.0, 0);
    QCOMPARE(pace.rate(), AdaptivePace::Limits().maxRate);
    // A reading in between starts the count over.
    AdaptivePace again = started();
    again.observeQuiet(0.0, 0);
    again.observeQuiet(1.0, 0);
    again.observeQuiet(0.0, 0);
    again.observeQuiet(0.0, 0);
    QVERIFY(again.rate() < AdaptivePace::Limits().maxRate);
}

// The rate changes per reading: a window of 4 s (after a slow deletion) grows it as one of 100 ms
// does, not forty times over.
void tst_AdaptivePace::longWindowGrowsAsMuchAsAShortOne()
{
    AdaptivePace shortWindow = started();
    AdaptivePace longWindow = started();
    shortWindow.observe(1.0, 100);
    longWindow.observe(1.0, 4000);
    QCOMPARE(longWindow.rate(), shortWindow.rate());
    QVERIFY(longWindow.rate() <= AdaptivePace::Limits().startRate * 1.1 + 1e-9);
}

// kestrin's own deferred writes, done in a quiet window, raise that window's reading: the baseline
// stays the lowest of the last few, and what is load stays load.
void tst_AdaptivePace::baselineIsTheLowestOfTheLastQuietWindows()
{
    const AdaptivePace::Limits limits = mechanics();
    AdaptivePace pace = started(limits, 1.0);
    pace.observeQuiet(3.0);
    QCOMPARE(pace.baseline(), 1.0);
    const double before = pace.rate();
    pace.observe(2.0, 100);
    QCOMPARE(pace.rate(), before / 2);
    // A foreground that really got slower is taken at its word once the low reading is old.
    for (int i = 0; i < limits.baselineWindows; ++i)
        pace.observeQuiet(3.0);
    QCOMPARE(pace.baseline(), 3.0);
}

// A foreground that writes in bursts (a group commit every few windows, nothing completed in
// between): the windows between its bursts have no data, and must neither read as an empty disk
// nor let the rate climb; its bursts beside the deletion read as load.
void tst_AdaptivePace::burstyForegroundKeepsItDown()
{
    const AdaptivePace::Limits limits = mechanics();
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

QTEST_APPLESS_MAIN(tst_AdaptivePace)
#include "tst_adaptivepace.moc"
