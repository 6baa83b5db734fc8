/*
 * Turns the kernel's per-disk I/O tick count into a busy percentage by pairing it with the
 * monotonic clock. Adding a counter resolves a path to one disk and tries its stat file;
 * collecting puts a timed sample in each counter's window, sleeping first if a window asks for it;
 * formatting takes the percentage from that window. The query owns its counters, so a counter
 * handle is valid until the query is closed.
 */
#include "platform/diskcounter.h"

#include "platform/diskstats_linux.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

const char kSys[] = "/sys";
const char kSysBlock[] = "/sys/block";

struct DiskCounter {
    QString statPath;  // /sys/block/<disk>/stat
    diskstats::BusyWindow window;
};

// Counters are held by pointer because the handles given out are their addresses, which must not
// change when the vector grows.
struct DiskQuery {
    std::vector<std::unique_ptr<DiskCounter>> counters;
};

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast comes before the multiplication so that it is done in 64 bits even where time_t is
    // narrower: 3 s and 5 ns give 3,000,000,005.
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

CounterStatus readIoTicks(const QString &statPath, quint32 *ioTicksMs)
{
    const int fd = ::open(QFile::encodeName(statPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    // sysfs hands out the whole line in one read.
    char buffer[512];
    const ssize_t length = ::read(fd, buffer, sizeof(buffer) - 1);
    // Kept before the close, which may set errno itself.
    const int readError = errno;
    ::close(fd);
    if (length < 0)
        return -readError;
    // A line that was read but does not parse has no errno of its own, so it is reported as an I/O
    // error.
    if (!diskstats::parseIoTicks(QByteArray(buffer, int(length)), ioTicksMs))
        return -EIO;
    return 0;
}

QString counterPathOf(const QString &disk)
{
    return QStringLiteral("\\PhysicalDisk(%1)\\% Disk Time").arg(disk);
}

}  // namespace

namespace diskstats {

QStringList disksUnderFolder(int fd)
{
    struct stat status;
    QStringList disks;
    if (fd >= 0 && ::fstat(fd, &status) == 0)
        disks = disksOfDevice(QLatin1String(kSys), major(status.st_dev), minor(status.st_dev));
    // Where the disk cannot be told, physical disk 0 stands in, by its own name.
    if (disks.isEmpty())
        disks = physicalDisks(QLatin1String(kSysBlock)).mid(0, 1);
    // Still empty when the system has no physical disk, as mid(0, 1) of an empty list is empty.
    return disks;
}

}  // namespace diskstats

QStringList diskCounterPathsFor(FolderHandle folder)
{
    QStringList paths;
    for (const QString &disk : diskstats::disksUnderFolder(folder == kNoFolder ? -1 : int(folder)))
        paths.append(counterPathOf(disk));
    return paths;
}

CounterStatus openCounterQuery(CounterQuery *query)
{
    *query = new DiskQuery;
    return 0;
}

CounterStatus addEnglishCounter(CounterQuery query, const QString &path, CounterHandle *counter)
{
    *counter = nullptr;
    // A disk named by its /sys/block name, or physical disk N by number.
    QString disk = diskstats::diskNameFromCounterPath(path);
    if (disk.isEmpty()) {
        const int index = diskstats::diskIndexFromCounterPath(path);
        if (index < 0)
            return -ENOENT;
        const QStringList disks = diskstats::physicalDisks(QLatin1String(kSysBlock));
        // Indexes count from 0: with two disks, 1 is the last one and 2 fails here.
        if (index >= disks.size())
            return -ENODEV;
        disk = disks.at(index);
    }
    auto added = std::make_unique<DiskCounter>();
    added->statPath = QLatin1String(kSysBlock) + QLatin1Char('/') + disk + QStringLiteral("/stat");
    quint32 ticks = 0;
    // A trial read, so that a disk without a readable stat file fails now and not at the first
    // collection. The ticks are dropped; the window gets its first sample from
    // collectCounterQuery().
    if (const CounterStatus status = readIoTicks(added->statPath, &ticks))
        return status;
    *counter = added.get();
    static_cast<DiskQuery *>(query)->counters.push_back(std::move(added));
    return 0;
}

CounterStatus collectCounterQuery(CounterQuery query)
{
    auto *diskQuery = static_cast<DiskQuery *>(query);
    qint64 wait = 0;
    // One sleep serves every counter, so it is the longest wait: 20 ms and 60 ms give 60 ms.
    for (const auto &counter : diskQuery->counters)
        wait = std::max(wait, counter->window.waitBeforeSampleNs(monotonicNs()));
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    for (const auto &counter : diskQuery->counters) {
        quint32 ticks = 0;
        if (const CounterStatus status = readIoTicks(counter->statPath, &ticks))
            return status;
        // The time is taken per counter, right after its own read, so that it belongs to those
        // ticks even when an earlier disk was slow to read.
        counter->window.add({monotonicNs(), ticks});
    }
    return 0;
}

CounterStatus formattedCounterValue(CounterHandle counter, double *value)
{
    const auto *diskCounter = static_cast<const DiskCounter *>(counter);
    // Without a value in the window yet the call gives -EAGAIN.
    return diskCounter->window.busyPercent(value) ? 0 : -EAGAIN;
}

void closeCounterQuery(CounterQuery query)
{
    delete static_cast<DiskQuery *>(query);
}

}  // namespace platform
