#include "platform/diskmeter.h"

#include "platform/disksampler.h"

#include <QThread>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// One disk's values as the paces may take them. A busy time past either end of [0, 100] is the
// system's rounding (or a counter gone wrong) and is brought within it; a request time has only
// an upper bound. Values that are no figure at all are no reading: false. Every conversion of a
// reading to a whole number later on (the console's percent) relies on this.
bool withinRange(DiskReading *values)
{
    if (!std::isfinite(values->busyPercent) || !std::isfinite(values->requestMs) || values->requestMs < 0)
        return false;
    values->busyPercent = std::clamp(values->busyPercent, 0.0, 100.0);
    values->requestMs = std::min(values->requestMs, DiskMeter::kMaxRequestMs);
    return true;
}

}  // namespace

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
    for (DiskWindow &window : windows) {
        if (window.read && !withinRange(&window.values)) {
            window.read = false;
            window.status = outOfRangeStatus();
        }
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
