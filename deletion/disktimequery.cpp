#include "deletion/disktimequery.h"

#include <QDebug>

#include <algorithm>

using platform::MeterFailure;

namespace {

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
            qWarning() << "Failed to open PDH query";
        else
            qWarning() << "Failed to add PDH counter, status:" << failure.status;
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
        qWarning() << "Failed to collect PDH data";
    else if (failedAt(failures, MeterFailure::ReadDisk))
        qWarning() << "Failed to get formatted counter value";
    return read ? reading.busyPercent : 0;
}
