#include "deletion/disktimequery.h"

#include "deletion/keptwords.h"

#include <QDebug>

#include <algorithm>

using platform::MeterFailure;

namespace {

// The warnings of a meter step that failed, in the terms of the system's meter: Windows' keep the
// counters' words, Linux's say what it reads.
struct MeterWords {
    const char *openFailed;
    const char *addFailed;  // followed by the status
    const char *sampleFailed;
    const char *readFailed;
};

const MeterWords &meterWords()
{
    static const MeterWords counters{kept::kCounterQueryFailed, kept::kCounterAddFailed, kept::kCounterCollectFailed,
                                     kept::kCounterValueFailed};
    static const MeterWords diskStatistics{"Failed to open the disk statistics", "Failed to read a disk's statistics, status:",
                                           "Failed to read the disk statistics",
                                           "Failed to get a disk's statistics over the window"};
    return platform::meterSystem() == platform::MeterSystem::PerformanceCounters ? counters : diskStatistics;
}

bool failedAt(const QVector<MeterFailure> &failures, MeterFailure::Step step)
{
    return std::any_of(failures.begin(), failures.end(), [step](const MeterFailure &failure) { return failure.step == step; });
}

}  // namespace

DiskTimeQuery::DiskTimeQuery(platform::FolderHandle workFolder)
    : meter(workFolder)
{
    const QString counters = meter.names().busyTime;
    if (counters.isEmpty()) {
        qWarning() << "Disk time counter: none; no physical disk was found, so every reading is 0";
        return;
    }
    qDebug().noquote() << "Disk time counter:" << counters;
    for (const MeterFailure &failure : meter.setupFailures()) {
        if (failure.step == MeterFailure::Open)
            qWarning() << meterWords().openFailed;
        else
            qWarning() << meterWords().addFailed << failure.status;
    }
}

double DiskTimeQuery::takeReading()
{
    platform::DiskReading reading;
    QVector<MeterFailure> failures;
    const bool read = meter.read(&reading, &failures);
    // One warning a reading, whatever number of disks failed; a disk that cannot be read leaves
    // the others to pace the batch.
    if (failedAt(failures, MeterFailure::Sample))
        qWarning() << meterWords().sampleFailed;
    else if (failedAt(failures, MeterFailure::ReadDisk))
        qWarning() << meterWords().readFailed;
    return read ? reading.busyPercent : 0;
}
