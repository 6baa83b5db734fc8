#include "platform/disksampler.h"

#include "platform/diskstats_linux.h"

#include <QStringList>

#include <cerrno>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <memory>
#include <vector>
#include <time.h>

namespace platform {

struct DiskSampler {
    struct Disk {
        QString statPath;  // /sys/block/<disk>/stat
        diskstats::BusyWindow busy;
        diskstats::DiskStat last;
    };
    std::vector<Disk> disks;
};

namespace {

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

DiskSampler *openDiskSampler(FolderHandle folder, DiskNames *names, QVector<MeterFailure> *failures)
{
    const diskstats::DiskChoice choice = diskstats::disksUnderFolder(folder == kNoFolder ? -1 : int(folder));
    // What could not be looked up on the way (a member of a device-mapper volume, say) is a disk
    // that is not measured.
    for (const qint32 status : choice.failures)
        failures->append({MeterFailure::AddDisk, status});
    const QStringList &found = choice.disks;
    if (found.isEmpty())
        return nullptr;
    names->standIn = choice.kind == diskstats::DiskChoice::Kind::DiskZero;
    // The busy time is named as the Windows counter is: the console line it is on reads the same
    // on both systems, and its readers look for that.
    QStringList busyNames;
    for (const QString &disk : found)
        busyNames.append(QStringLiteral("\\PhysicalDisk(%1)\\% Disk Time").arg(disk));
    names->busyTime = busyNames.join(QStringLiteral(", "));
    names->requestTime = QStringLiteral("average request time of %1").arg(found.join(QStringLiteral(", ")));
    if (!choice.through.isEmpty())
        names->requestTime += QStringLiteral(" (under %1)").arg(choice.through);

    auto sampler = std::make_unique<DiskSampler>();
    for (const QString &disk : found) {
        DiskSampler::Disk added;
        added.statPath = QStringLiteral("/sys/block/%1/stat").arg(disk);
        if (const qint32 status = diskstats::readDiskStat(added.statPath, &added.last)) {
            failures->append({MeterFailure::AddDisk, status});
            continue;
        }
        added.busy.add({monotonicNs(), added.last.ioTicksMs});
        sampler->disks.push_back(std::move(added));
    }
    return sampler->disks.empty() ? nullptr : sampler.release();
}

bool sampleDisks(DiskSampler *sampler, QVector<DiskWindow> *windows, qint32 *status)
{
    // Every disk is read before any window moves on: a sample that fails leaves them all as they
    // were, so that the next window reaches back over the failed one.
    std::vector<diskstats::DiskStat> now(sampler->disks.size());
    std::vector<qint64> timesNs(sampler->disks.size());
    for (size_t i = 0; i < now.size(); ++i) {
        *status = diskstats::readDiskStat(sampler->disks[i].statPath, &now[i]);
        if (*status != 0)
            return false;
        timesNs[i] = monotonicNs();
    }
    windows->clear();
    for (size_t i = 0; i < now.size(); ++i) {
        DiskSampler::Disk &disk = sampler->disks[i];
        disk.busy.add({timesNs[i], now[i].ioTicksMs});
        DiskWindow window;
        window.read = disk.busy.busyPercent(&window.values.busyPercent);
        window.status = window.read ? 0 : -EAGAIN;
        window.values.requestMs = diskstats::averageRequestMs(disk.last, now[i]);
        disk.last = now[i];
        windows->append(window);
    }
    return true;
}

void closeDiskSampler(DiskSampler *sampler)
{
    delete sampler;
}

qint32 outOfRangeStatus()
{
    return -ERANGE;
}

}  // namespace platform

namespace platform {

MeterSystem meterSystem()
{
    return MeterSystem::DiskStatistics;
}

QString memoryFilesystem(FolderHandle folder)
{
    struct statfs filesystem;
    if (folder == kNoFolder || ::fstatfs(int(folder), &filesystem) != 0)
        return QString();
    if (filesystem.f_type == TMPFS_MAGIC)
        return QStringLiteral("tmpfs");
    if (filesystem.f_type == RAMFS_MAGIC)
        return QStringLiteral("ramfs");
    return QString();
}

}  // namespace platform
