#include "platform/diskmeter.h"

#include "platform/disksampler.h"

#include <QThread>

#include <algorithm>

namespace platform {

DiskMeter::DiskMeter(FolderHandle folder)
    : sampler(openDiskSampler(folder, &diskNames, &failedSetup))
{
    sinceBaseline.start();
}

DiskMeter::~DiskMeter()
{
    if (sampler)
        closeDiskSampler(sampler);
}

bool DiskMeter::read(DiskReading *reading, QVector<MeterFailure> *failures)
{
    failures->clear();
    if (!sampler)
        return false;
    if (!firstReadTaken) {
        firstReadTaken = true;
        // A sleep may end a little early on some systems: the window is measured again after it.
        const qint64 minNs = kMinFirstWindowMs * 1'000'000;
        for (qint64 rest = minNs - sinceBaseline.nsecsElapsed(); rest > 0; rest = minNs - sinceBaseline.nsecsElapsed())
            QThread::usleep(static_cast<unsigned long>((rest + 999) / 1000));
    }
    QVector<DiskWindow> windows;
    qint32 status = 0;
    if (!sampleDisks(sampler, &windows, &status)) {
        failures->append({MeterFailure::Sample, status});
        return false;
    }
    // A disk that cannot be read is left out; the others give the reading.
    bool any = false;
    for (const DiskWindow &window : qAsConst(windows)) {
        if (!window.read) {
            failures->append({MeterFailure::ReadDisk, window.status});
            continue;
        }
        reading->busyPercent = any ? std::max(reading->busyPercent, window.values.busyPercent) : window.values.busyPercent;
        reading->requestMs = any ? std::max(reading->requestMs, window.values.requestMs) : window.values.requestMs;
        any = true;
    }
    return any;
}

}  // namespace platform
