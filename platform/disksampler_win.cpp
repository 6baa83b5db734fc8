#include "platform/disksampler.h"

#include "platform/windowsrules.h"

#include <QStringList>
#include <QVector>

#include <cmath>
#include <memory>
#include <vector>

#include <windows.h>
#include <winioctl.h>
#include <pdh.h>
#include <pdhmsg.h>

namespace platform {

struct DiskSampler {
    struct Disk {
        PDH_HCOUNTER busyTime = nullptr;      // "% Disk Time"
        PDH_HCOUNTER transferTime = nullptr;  // "Avg. Disk sec/Transfer"
    };
    PDH_HQUERY query = nullptr;
    std::vector<Disk> disks;
};

namespace {

// The numbers of the physical disks that hold the volume `folder` is on.
QVector<DWORD> diskNumbersOf(FolderHandle folder)
{
    QVector<DWORD> numbers;
    // "\\?\Volume{...}\path": the volume's own name is everything before the path.
    QVector<wchar_t> name(1024);
    const DWORD length = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(folder), name.data(), DWORD(name.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_GUID);
    if (length == 0 || length >= DWORD(name.size()))
        return numbers;
    QString volume = QString::fromWCharArray(name.constData(), int(length));
    const int end = volume.indexOf(QLatin1Char('\\'), 4);
    if (!volume.startsWith(QLatin1String("\\\\?\\Volume")) || end < 0)
        return numbers;
    volume.truncate(end);
    const HANDLE device = CreateFileW(reinterpret_cast<const wchar_t *>(volume.utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return numbers;
    // A volume spanning many disks (a storage space, a striped dynamic volume) needs more room
    // than one extent: the buffer grows until every disk is in it.
    const QVector<quint32> disks = windows::volumeDiskNumbers([device](void *buffer, quint32 size, quint32 *returned) {
        DWORD got = 0;
        const bool ok = DeviceIoControl(device, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, size, &got, nullptr);
        *returned = got;
        return ok ? 0u : quint32(GetLastError());
    });
    for (const quint32 disk : disks)
        numbers.append(DWORD(disk));
    CloseHandle(device);
    return numbers;
}

// The PhysicalDisk counter's instance names ("0 C:", "1 D: E:", "_Total"), whatever the system's
// language, from one sample of the English wildcard counter.
QStringList physicalDiskInstances()
{
    QStringList names;
    PDH_HQUERY query = nullptr;
    if (PdhOpenQueryW(nullptr, 0, &query) != ERROR_SUCCESS)
        return names;
    PDH_HCOUNTER counter = nullptr;
    if (PdhAddEnglishCounterW(query, L"\\PhysicalDisk(*)\\% Disk Time", 0, &counter) == ERROR_SUCCESS
        && PdhCollectQueryData(query) == ERROR_SUCCESS) {
        DWORD size = 0;
        DWORD count = 0;
        if (PdhGetRawCounterArrayW(counter, &size, &count, nullptr) == PDH_STATUS(PDH_MORE_DATA) && size > 0) {
            QVector<quint64> buffer(int(size / sizeof(quint64)) + 1);
            auto *items = reinterpret_cast<PDH_RAW_COUNTER_ITEM_W *>(buffer.data());
            if (PdhGetRawCounterArrayW(counter, &size, &count, items) == ERROR_SUCCESS) {
                for (DWORD i = 0; i < count; ++i)
                    names.append(QString::fromWCharArray(items[i].szName));
            }
        }
    }
    PdhCloseQuery(query);
    return names;
}

// The PhysicalDisk instances of the disks under `folder`, one per disk; `*standIn` is set when
// they cannot be told and physical disk 0 stands in.
QStringList instancesUnder(FolderHandle folder, bool *standIn)
{
    QStringList found;
    // An instance is named by its disk's number and the volumes on it: "1 E:", "0 C: D:".
    const QStringList instances = physicalDiskInstances();
    const QVector<DWORD> disks = folder == kNoFolder ? QVector<DWORD>() : diskNumbersOf(folder);
    for (const DWORD disk : disks) {
        const QString number = QString::number(disk);
        for (const QString &instance : instances) {
            if (instance == number || instance.startsWith(number + QLatin1Char(' ')))
                found.append(instance);
        }
    }
    // Where the disk cannot be told, physical disk 0 stands in, under the name the system gives
    // it: an instance name made up here would name no counter at all.
    const QString fallback = windows::fallbackDiskInstance(instances);
    *standIn = found.isEmpty() && !fallback.isEmpty();
    if (*standIn)
        found.append(fallback);
    return found;
}

QString counterPath(const QString &instance, const QString &counter)
{
    return QStringLiteral("\\PhysicalDisk(%1)\\%2").arg(instance, counter);
}

PDH_STATUS addCounter(PDH_HQUERY query, const QString &path, PDH_HCOUNTER *counter)
{
    return PdhAddEnglishCounterW(query, reinterpret_cast<LPCWSTR>(path.utf16()), 0, counter);
}

PDH_STATUS formattedValue(PDH_HCOUNTER counter, double *value)
{
    PDH_FMT_COUNTERVALUE formatted;
    const PDH_STATUS status = PdhGetFormattedCounterValue(counter, PDH_FMT_DOUBLE, nullptr, &formatted);
    if (status == ERROR_SUCCESS)
        *value = formatted.doubleValue;
    return status;
}

}  // namespace

DiskSampler *openDiskSampler(FolderHandle folder, DiskNames *names, QVector<MeterFailure> *failures)
{
    const QStringList instances = instancesUnder(folder, &names->standIn);
    if (instances.isEmpty())
        return nullptr;
    QStringList busyPaths;
    QStringList transferPaths;
    for (const QString &instance : instances) {
        busyPaths.append(counterPath(instance, QStringLiteral("% Disk Time")));
        transferPaths.append(counterPath(instance, QStringLiteral("Avg. Disk sec/Transfer")));
    }
    names->busyTime = busyPaths.join(QStringLiteral(", "));
    names->requestTime = transferPaths.join(QStringLiteral(", "));

    auto sampler = std::make_unique<DiskSampler>();
    if (const PDH_STATUS status = PdhOpenQueryW(nullptr, 0, &sampler->query)) {
        failures->append({MeterFailure::Open, qint32(status)});
        return nullptr;
    }
    for (int i = 0; i < instances.size(); ++i) {
        DiskSampler::Disk disk;
        PDH_STATUS status = addCounter(sampler->query, busyPaths.at(i), &disk.busyTime);
        if (status == ERROR_SUCCESS)
            status = addCounter(sampler->query, transferPaths.at(i), &disk.transferTime);
        if (status != ERROR_SUCCESS) {
            failures->append({MeterFailure::AddDisk, qint32(status)});
            continue;
        }
        sampler->disks.push_back(disk);
    }
    if (sampler->disks.empty()) {
        PdhCloseQuery(sampler->query);
        return nullptr;
    }
    // The baseline; a failure here shows up in the first window.
    PdhCollectQueryData(sampler->query);
    return sampler.release();
}

bool sampleDisks(DiskSampler *sampler, QVector<DiskWindow> *windows, qint32 *status)
{
    const PDH_STATUS collected = PdhCollectQueryData(sampler->query);
    if (collected != ERROR_SUCCESS) {
        *status = qint32(collected);
        return false;
    }
    windows->clear();
    for (const DiskSampler::Disk &disk : sampler->disks) {
        DiskWindow window;
        double secondsPerTransfer = 0;
        PDH_STATUS formatted = formattedValue(disk.busyTime, &window.values.busyPercent);
        if (formatted == ERROR_SUCCESS)
            formatted = formattedValue(disk.transferTime, &secondsPerTransfer);
        window.read = formatted == ERROR_SUCCESS;
        window.status = qint32(formatted);
        // Within the meter's bound before it becomes milliseconds, so that a huge figure reads as
        // a very slow disk rather than as infinity, which the meter would take for no reading.
        // What is no figure at all (infinite, not a number) stays as it is for the meter to refuse.
        const double maxSeconds = DiskMeter::kMaxRequestMs / 1000.0;
        if (std::isfinite(secondsPerTransfer) && secondsPerTransfer > maxSeconds)
            secondsPerTransfer = maxSeconds;
        window.values.requestMs = secondsPerTransfer * 1000.0;
        windows->append(window);
    }
    return true;
}

void closeDiskSampler(DiskSampler *sampler)
{
    PdhCloseQuery(sampler->query);
    delete sampler;
}

qint32 outOfRangeStatus()
{
    return qint32(PDH_INVALID_DATA);
}

}  // namespace platform

namespace platform {

MeterSystem meterSystem()
{
    return MeterSystem::PerformanceCounters;
}

QString memoryFilesystem(FolderHandle)
{
    // Windows has no filesystem of its own that lives in memory; a RAM disk is a disk driver,
    // measured as any disk.
    return QString();
}

}  // namespace platform
