#include "deletion/progress.h"

#include <QtTest>

// The progress line and the summary's figures, on a made-up clock.
class tst_Progress : public QObject
{
    Q_OBJECT

private slots:
    void everyTenSecondsAndSoonerWhenTheRateTurns();
    void timeLeftOnASteadyRun();
    void timeLeftFollowsTheRecentRate();
    void lineText();
    void narrowLine();
    void figures_data();
    void figures();
};

// Feeds a steady `perSecond` from `fromMs` to `toMs`, in 100 ms steps; returns the lines given.
static QStringList run(ProgressMeter *meter, qint64 *done, double perSecond, qint64 fromMs, qint64 toMs,
                       QVector<qint64> *at = nullptr)
{
    QStringList lines;
    double exact = double(*done);
    for (qint64 ms = fromMs + 100; ms <= toMs; ms += 100) {
        exact += perSecond / 10;
        *done = qint64(exact);
        const QString line = meter->update(*done, ms);
        if (!line.isEmpty()) {
            lines.append(line);
            if (at)
                at->append(ms);
        }
    }
    return lines;
}

void tst_Progress::everyTenSecondsAndSoonerWhenTheRateTurns()
{
    ProgressMeter meter(1'000'000, 0);
    qint64 done = 0;
    QVector<qint64> at;
    run(&meter, &done, 100, 0, 35'000, &at);
    QCOMPARE(at, (QVector<qint64>{10'000, 20'000, 30'000}));
    // The pace drops to a tenth: said within seconds, before the next ten are up, and then at
    // most every two seconds.
    at.clear();
    run(&meter, &done, 10, 35'000, 60'000, &at);
    QVERIFY2(!at.isEmpty() && at.first() < 40'000 + ProgressMeter::kSoonestMs, qPrintable(QString::number(at.value(0))));
    for (int i = 1; i < at.size(); ++i)
        QVERIFY2(at[i] - at[i - 1] >= ProgressMeter::kSoonestMs, qPrintable(QString::number(at[i])));
}

// A steady run: after its first tenth the time left is within a fifth of the real remaining time
// (here, on a clock that does not wobble, within a second).
void tst_Progress::timeLeftOnASteadyRun()
{
    ProgressMeter meter(60'000, 0);
    qint64 done = 0;
    QVector<qint64> at;
    const QStringList lines = run(&meter, &done, 300, 0, 200'000, &at);
    QVERIFY(lines.size() >= 19);
    const QRegularExpression left(QStringLiteral("about (?:(\\d+) min )?(\\d+) s left$"));
    int checked = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (at[i] < 20'000 || at[i] > 190'000)
            continue;
        const QRegularExpressionMatch match = left.match(lines[i]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
        const qint64 saidMs = (match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 1000;
        const qint64 realMs = 200'000 - at[i];
        QVERIFY2(qAbs(saidMs - realMs) <= 1000, qPrintable(lines[i]));
        ++checked;
    }
    QVERIFY(checked >= 15);
}

// The rate is the recent one: a run that crawled for its first minute and then went ten times
// faster tells the time left at the faster rate once the crawl is behind it.
void tst_Progress::timeLeftFollowsTheRecentRate()
{
    ProgressMeter meter(100'000, 0);
    qint64 done = 0;
    run(&meter, &done, 100, 0, 60'000);
    const QStringList lines = run(&meter, &done, 1000, 60'000, 80'000);
    QVERIFY(!lines.isEmpty());
    // At 75.3 s: 6,000 done in the first minute, 15,300 since; 78,700 left at 1,000 a second.
    QCOMPARE(lines.last(), QStringLiteral("Progress: 21,300 of 100,000 files (21.3 %), 1,000 files/s, about 1 min 19 s left"));
}

void tst_Progress::lineText()
{
    ProgressMeter meter(10'000'000, 0);
    QCOMPARE(meter.update(1'234'567, 10'000),
             QStringLiteral("Progress: 1,234,567 of 10,000,000 files (12.3 %), 123,457 files/s, about 1 min 11 s left"));
    ProgressMeter stalled(50, 0);
    QCOMPARE(stalled.update(0, 10'000), QStringLiteral("Progress: 0 of 50 files (0.0 %), 0 files/s, time left not known yet"));
    ProgressMeter slow(50, 0);
    QCOMPARE(slow.update(3, 10'000), QStringLiteral("Progress: 3 of 50 files (6.0 %), 0.3 files/s, about 2 min 37 s left"));
    ProgressMeter almost(20'008, 0);
    QCOMPARE(almost.update(20'004, 10'000),
             QStringLiteral("Progress: 20,004 of 20,008 files (100.0 %), 2,000 files/s, less than a second left"));
    ProgressMeter done(50, 0);
    QCOMPARE(done.update(50, 10'000), QStringLiteral("Progress: 50 of 50 files (100.0 %), 5.0 files/s, nothing left"));
    // The folders go once the files are done: the time left counts them at the same rate.
    ProgressMeter withFolders(1'000, 0, 100);
    QCOMPARE(withFolders.update(500, 10'000), QStringLiteral("Progress: 500 of 1,000 files (50.0 %), 50 files/s, about 12 s left"));
}

// A terminal too narrow for the line gets its short form: the time left, the share and the rate
// come first, so that a 30-column terminal still shows them.
void tst_Progress::narrowLine()
{
    ProgressMeter meter(10'000'000, 0);
    QVERIFY(!meter.update(1'234'567, 10'000).isEmpty());
    QCOMPARE(meter.narrowLine(), QStringLiteral("1 min 11 s left, 12.3 %, 123,457/s (1,234,567 of 10,000,000)"));
    ProgressMeter hours(10'000'000, 0);
    QVERIFY(!hours.update(2'960, 10'000).isEmpty());
    QVERIFY2(hours.narrowLine().left(29).endsWith(QStringLiteral("296/s")), qPrintable(hours.narrowLine()));
    ProgressMeter stalled(50, 0);
    QVERIFY(!stalled.update(0, 10'000).isEmpty());
    QCOMPARE(stalled.narrowLine(), QStringLiteral("time left not known, 0.0 %, 0/s (0 of 50)"));
}

void tst_Progress::figures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << groupedNumber(0) << QStringLiteral("0");
    QTest::newRow("999") << groupedNumber(999) << QStringLiteral("999");
    QTest::newRow("1000") << groupedNumber(1000) << QStringLiteral("1,000");
    QTest::newRow("10 million") << groupedNumber(10'000'000) << QStringLiteral("10,000,000");
    QTest::newRow("negative") << groupedNumber(-1234) << QStringLiteral("-1,234");
    QTest::newRow("no time") << durationText(0) << QStringLiteral("0.0 s");
    QTest::newRow("a short run") << durationText(437) << QStringLiteral("0.4 s");
    QTest::newRow("just under 10 s") << durationText(9'949) << QStringLiteral("9.9 s");
    QTest::newRow("seconds") << durationText(45'400) << QStringLiteral("45 s");
    QTest::newRow("minutes") << durationText(192'000) << QStringLiteral("3 min 12 s");
    QTest::newRow("hours") << durationText((8 * 3600 + 14 * 60 + 20) * 1000LL) << QStringLiteral("8 h 14 min");
    QTest::newRow("days") << durationText((51 * 3600) * 1000LL) << QStringLiteral("2 d 3 h");
    QTest::newRow("below 0") << durationText(-5) << QStringLiteral("0.0 s");
    QTest::newRow("bytes") << bytesText(512) << QStringLiteral("512 B");
    QTest::newRow("KiB") << bytesText(4096) << QStringLiteral("4.0 KiB");
    QTest::newRow("GiB") << bytesText(1'288'490'189) << QStringLiteral("1.2 GiB");
    QTest::newRow("a page short of a GiB") << bytesText((1LL << 30) - 4096) << QStringLiteral("1.0 GiB");
    QTest::newRow("beyond PiB") << bytesText(std::numeric_limits<qint64>::max()) << QStringLiteral("8192.0 PiB");
}

void tst_Progress::figures()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_APPLESS_MAIN(tst_Progress)
#include "tst_progress.moc"
