/*
 * Measures the average time per transfer of the disks under a folder through PDH. The constructor
 * derives one transfer-time counter from each busy-time path, adds them to a single query and
 * collects once as a baseline; each read collects again and gives the slowest disk's figure in
 * milliseconds. A null query marks a meter that measures nothing.
 */
#include "platform/diskmeter.h"

#include "platform/diskcounter.h"

#include <QStringList>

#include <algorithm>
#include <vector>

#include <windows.h>
#include <pdh.h>

namespace platform {

namespace {

struct Meter {
    PDH_HQUERY query = nullptr;
    std::vector<PDH_HCOUNTER> counters;
};

// The table pace's counter of an instance, "\PhysicalDisk(1 E:)\% Disk Time", turned into the
// same instance's average time per transfer.
QString transferTimePath(const QString &busyPath)
{
    // Cutting at the last backslash keeps the instance: "\PhysicalDisk(1 E:)" stays and only the
    // counter's name is replaced.
    const int end = busyPath.lastIndexOf(QLatin1Char('\\'));
    return busyPath.left(end) + QStringLiteral("\\Avg. Disk sec/Transfer");
}

}  // namespace

DiskMeter::DiskMeter(FolderHandle folder)
{
    auto *meter = new Meter;
    // Stored before the early returns below, so that the destructor and read() find a Meter even
    // when setup stops.
    state = meter;
    const QStringList busyPaths = diskCounterPathsFor(folder);
    if (busyPaths.isEmpty() || PdhOpenQueryW(nullptr, 0, &meter->query) != ERROR_SUCCESS) {
        meter->query = nullptr;
        return;
    }
    QStringList names;
    for (const QString &busyPath : busyPaths) {
        const QString path = transferTimePath(busyPath);
        PDH_HCOUNTER counter = nullptr;
        // An instance without this counter is skipped, and its path stays out of the meter's name.
        if (PdhAddEnglishCounterW(meter->query, reinterpret_cast<LPCWSTR>(path.utf16()), 0, &counter) != ERROR_SUCCESS)
            continue;
        meter->counters.push_back(counter);
        names << path;
    }
    if (meter->counters.empty()) {
        PdhCloseQuery(meter->query);
        meter->query = nullptr;
        return;
    }
    // The start of the first window.
    PdhCollectQueryData(meter->query);
    meterName = names.join(QStringLiteral(", "));
}

DiskMeter::~DiskMeter()
{
    auto *meter = static_cast<Meter *>(state);
    // Closing the query also releases the counters added to it, so they need no removal of their
    // own.
    if (meter->query)
        PdhCloseQuery(meter->query);
    delete meter;
}

bool DiskMeter::read(double *requestMs)
{
    auto *meter = static_cast<Meter *>(state);
    // This collection ends the current window and starts the next one.
    if (!meter->query || PdhCollectQueryData(meter->query) != ERROR_SUCCESS)
        return false;
    double slowest = 0;
    for (PDH_HCOUNTER counter : meter->counters) {
        PDH_FMT_COUNTERVALUE value;
        if (PdhGetFormattedCounterValue(counter, PDH_FMT_DOUBLE, nullptr, &value) != ERROR_SUCCESS)
            return false;
        // A value of 0.012 becomes 12 ms.
        slowest = std::max(slowest, value.doubleValue * 1000.0);  // seconds per transfer, in ms
    }
    *requestMs = slowest;
    return true;
}

}  // namespace platform
