#include "platform/diskcounter.h"

#include "platform/diskstats_linux.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

const char kSysBlock[] = "/sys/block";

// One query holds at most the one counter this program adds, so the counter handle is the query.
struct DiskQuery {
    QString statPath;  // /sys/block/<disk>/stat once the counter is added
    diskstats::BusyWindow window;
};

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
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
    const int readError = errno;
    ::close(fd);
    if (length < 0)
        return -readError;
    if (!diskstats::parseIoTicks(QByteArray(buffer, int(length)), ioTicksMs))
        return -EIO;
    return 0;
}

}  // namespace

CounterStatus openCounterQuery(CounterQuery *query)
{
    *query = new DiskQuery;
    return 0;
}

CounterStatus addEnglishCounter(CounterQuery query, const QString &path, CounterHandle *counter)
{
    *counter = nullptr;
    const int index = diskstats::diskIndexFromCounterPath(path);
    if (index < 0)
        return -ENOENT;
    const QStringList disks = diskstats::physicalDisks(QLatin1String(kSysBlock));
    if (index >= disks.size())
        return -ENODEV;
    const QString statPath = QLatin1String(kSysBlock) + QLatin1Char('/') + disks.at(index)
                             + QStringLiteral("/stat");
    quint32 ticks = 0;
    if (const CounterStatus status = readIoTicks(statPath, &ticks))
        return status;
    auto *diskQuery = static_cast<DiskQuery *>(query);
    diskQuery->statPath = statPath;
    *counter = diskQuery;
    return 0;
}

CounterStatus collectCounterQuery(CounterQuery query)
{
    auto *diskQuery = static_cast<DiskQuery *>(query);
    if (diskQuery->statPath.isEmpty())
        return 0;  // a query without counters has nothing to sample
    const qint64 wait = diskQuery->window.waitBeforeSampleNs(monotonicNs());
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    quint32 ticks = 0;
    if (const CounterStatus status = readIoTicks(diskQuery->statPath, &ticks))
        return status;
    diskQuery->window.add({monotonicNs(), ticks});
    return 0;
}

CounterStatus formattedCounterValue(CounterHandle counter, double *value)
{
    const auto *diskQuery = static_cast<const DiskQuery *>(counter);
    return diskQuery->window.busyPercent(value) ? 0 : -EAGAIN;
}

void closeCounterQuery(CounterQuery query)
{
    delete static_cast<DiskQuery *>(query);
}

}  // namespace platform
