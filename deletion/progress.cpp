/*
 * Turns a growing count of finished files, timed on the caller's clock, into progress lines, and
 * formats numbers, durations and sizes for people. update() records samples, takes the recent rate
 * from rateSince() and compares it with the rate of the last line to decide whether a new one is
 * due. Calls must come in time order, because the samples are searched and dropped from the oldest
 * on.
 */
#include "deletion/progress.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

ProgressMeter::ProgressMeter(qint64 total, qint64 startMs, qint64 afterFiles)
    : total(total), afterFiles(afterFiles), lastLineMs(startMs)
{
    // This first sample keeps the deque from ever being empty, which front() and back() rely on.
    samples.push_back({startMs, 0});
}

double ProgressMeter::rateSince(qint64 since, qint64 done, qint64 nowMs) const
{
    // The newest sample at or before `since`; the run's start when none is that old.
    Sample from = samples.front();
    for (const Sample &sample : samples) {
        if (sample.ms > since)
            break;
        from = sample;
    }
    const qint64 spanMs = nowMs - from.ms;
    return spanMs > 0 ? double(done - from.done) * 1000.0 / double(spanMs) : 0;
}

QString ProgressMeter::update(qint64 done, qint64 nowMs)
{
    if (nowMs - samples.back().ms >= 1000)
        samples.push_back({nowMs, done});
    // The oldest sample goes only once the second is itself kRecentMs old, so rateSince() still
    // finds one at or before the window's start. With samples at 0, 1000 and 2000 ms, the first
    // goes at 11000.
    while (samples.size() > 2 && nowMs - samples[1].ms >= kRecentMs)
        samples.pop_front();

    const qint64 sinceLine = nowMs - lastLineMs;
    if (sinceLine < kSoonestMs)
        return QString();
    const double rate = rateSince(nowMs - kRecentMs, done, nowMs);
    // Without an earlier rate above 0 there is nothing to compare, so the line waits for kEveryMs.
    // After 300 files/s, a rate of 600 or 150 brings it forward.
    const bool marked = lastLineRate > 0 && (rate >= 2 * lastLineRate || rate <= lastLineRate / 2);
    if (sinceLine < kEveryMs && !marked)
        return QString();
    lastLineMs = nowMs;
    lastLineRate = rate;

    const double share = total > 0 ? 100.0 * double(done) / double(total) : 100.0;
    const QString rateText = rate >= 10 || rate == 0 ? groupedNumber(qRound64(rate)) : QString::number(rate, 'f', 1);
    QString left, shortLeft;
    // Both early cases keep a zero rate out of the division. Folders count at the file rate: 900
    // files and 100 folders left at 50/s give 20000 ms.
    if (done >= total) {
        left = shortLeft = QStringLiteral("nothing left");
    } else if (rate <= 0) {
        left = QStringLiteral("time left not known yet");
        shortLeft = QStringLiteral("time left not known");
    } else if (const qint64 leftMs = qint64(double(total - done + afterFiles) / rate * 1000.0); leftMs < 1000) {
        left = QStringLiteral("less than a second left");
        shortLeft = QStringLiteral("< 1 s left");
    } else {
        left = QStringLiteral("about %1 left").arg(durationText(leftMs));
        shortLeft = QStringLiteral("%1 left").arg(durationText(leftMs));
    }
    const QString shareText = QString::number(share, 'f', 1);
    narrow = QStringLiteral("%1, %2 %, %3/s (%4 of %5)")
                 .arg(shortLeft, shareText, rateText, groupedNumber(done), groupedNumber(total));
    return QStringLiteral("Progress: %1 of %2 files (%3 %), %4 files/s, %5")
        .arg(groupedNumber(done), groupedNumber(total), shareText, rateText, left);
}

QString groupedNumber(qint64 number)
{
    QString digits = QString::number(number < 0 ? -number : number);
    // Working from the right keeps the remaining positions valid: 1234567 gets its commas at 4,
    // then at 1.
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return number < 0 ? QLatin1Char('-') + digits : digits;
}

QString durationText(qint64 ms)
{
    // From 9950 ms a tenth would round to "10.0 s"; whole seconds give "10 s".
    if (ms < 9'950)  // short runs to a tenth
        return QStringLiteral("%1 s").arg(QString::number(double(std::max<qint64>(0, ms)) / 1000.0, 'f', 1));
    // Rounding comes before the split into units, so 59500 ms reads "1 min 0 s", not "60 s".
    const qint64 seconds = (ms + 500) / 1000;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min %2 s").arg(minutes).arg(seconds % 60);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes % 60);
    return QStringLiteral("%1 d %2 h").arg(hours / 24).arg(hours % 24);
}

QString bytesText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = double(bytes);
    // Values below 1024 have returned already, so the loop runs at least once and the index is
    // valid: 1536 becomes "1.5 KiB".
    int unit = -1;
    // 1023.95 and more shows as the next unit: never "1024.0 MiB".
    while (value >= 1023.95 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', 1), QLatin1String(kUnits[unit]));
}
