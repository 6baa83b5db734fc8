#ifndef KESTRIN_DELETION_PROGRESS_H
#define KESTRIN_DELETION_PROGRESS_H

#include <QString>
#include <QtGlobal>

#include <deque>

// How far a run is and how long it will still take, for a person who follows a run of hours:
//   Progress: 1,234,567 of 10,000,000 files (12.3 %), 296 files/s, about 8 h 14 min left
// A plain value type on the caller's clock, so that tests can drive it. The rate is the recent
// one (the last kRecentMs): the time left follows a pace that changes, and a run that waited
// at its start does not read slow for hours; a rate that halves or doubles is said within
// seconds.
class ProgressMeter
{
public:
    static constexpr qint64 kEveryMs = 10'000;    // a line at least this often
    static constexpr qint64 kSoonestMs = 2'000;   // and one sooner when the rate halved or doubled
    static constexpr qint64 kRecentMs = 10'000;

    // `total` files to deal with, and `afterFiles` entries (the folders) to remove once they
    // are done, which the time left counts too; the clock starts at `startMs`.
    ProgressMeter(qint64 total, qint64 startMs, qint64 afterFiles = 0);

    // `done` files dealt with by `nowMs`. The progress line when one is due, else an empty string.
    QString update(qint64 done, qint64 nowMs);

    // The last line update() gave, short, for a terminal too narrow for it; the time left, the
    // share and the rate come first:
    //   8 h 14 min left, 12.3 %, 296/s (1,234,567 of 10,000,000)
    QString narrowLine() const { return narrow; }

    // The files a second since `since` ms on the caller's clock, or over the run when that is
    // earlier than its start.
    double rateSince(qint64 since, qint64 done, qint64 nowMs) const;

private:
    struct Sample {
        qint64 ms;
        qint64 done;
    };

    qint64 total;
    qint64 afterFiles;
    std::deque<Sample> samples;  // one a second at most, over the last kRecentMs
    qint64 lastLineMs;
    double lastLineRate = -1;
    QString narrow;
};

// 1234567 -> "1,234,567": counts a person reads.
QString groupedNumber(qint64 number);

// A duration for a person: "0.4 s", "45 s", "3 min 12 s", "8 h 14 min", "2 d 3 h".
QString durationText(qint64 ms);

// Bytes for a person: "0 B", "512 B", "4.0 KiB", "1.2 GiB".
QString bytesText(qint64 bytes);

#endif
