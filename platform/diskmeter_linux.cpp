/*
 * Measures how long requests wait on the disks under a folder, from the running totals in
 * /sys/block/<disk>/stat. The constructor stores a baseline per disk; each read takes new totals,
 * averages over the difference and keeps them as the start of the next window.
 */
#include "platform/diskmeter.h"

#include "platform/diskstats_linux.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// One disk's totals of completed requests and the ms spent on them (reads, writes, flushes).
struct Totals {
    quint64 completed = 0;
    quint64 ms = 0;
};

bool readTotals(const QByteArray &statPath, Totals *totals)
{
    const int fd = ::open(statPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    const ssize_t length = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (length <= 0)
        return false;
    // The kernel pads the columns with spaces; simplified() reduces each run to one, so that the
    // split gives one entry per field and the indexes hold.
    const QList<QByteArray> fields = QByteArray(buffer, int(length)).simplified().split(' ');
    if (fields.size() < 11)
        return false;
    // Fields: 0 reads, 3 read ms, 4 writes, 7 write ms; from Linux 5.5 also 15 flushes, 16 flush ms.
    totals->completed = fields.at(0).toULongLong() + fields.at(4).toULongLong();
    totals->ms = fields.at(3).toULongLong() + fields.at(7).toULongLong();
    // Shorter lines come from kernels that do not report flushes, and their totals are reads and
    // writes alone.
    if (fields.size() >= 17) {
        totals->completed += fields.at(15).toULongLong();
        totals->ms += fields.at(16).toULongLong();
    }
    return true;
}

struct Disk {
    QByteArray statPath;
    Totals last;
};

}  // namespace

DiskMeter::DiskMeter(FolderHandle folder)
{
    // The same disks as the table pace reads.
    auto *disks = new std::vector<Disk>;
    QStringList names;
    for (const QString &name : diskstats::disksUnderFolder(folder == kNoFolder ? -1 : int(folder))) {
        Disk disk{QFile::encodeName(QStringLiteral("/sys/block/%1/stat").arg(name)), {}};
        // This read is also the disk's baseline. A disk that fails it is left out of both the
        // measuring and the name.
        if (!readTotals(disk.statPath, &disk.last))
            continue;
        disks->push_back(disk);
        names << name;
    }
    state = disks;
    if (!names.isEmpty())
        meterName = QStringLiteral("average request time of %1").arg(names.join(QStringLiteral(", ")));
}

DiskMeter::~DiskMeter()
{
    delete static_cast<std::vector<Disk> *>(state);
}

bool DiskMeter::read(double *requestMs)
{
    auto *disks = static_cast<std::vector<Disk> *>(state);
    if (disks->empty())
        return false;
    double slowest = 0;
    for (Disk &disk : *disks) {
        Totals now;
        if (!readTotals(disk.statPath, &now))
            return false;
        // Totals going from 100 requests and 400 ms to 150 requests and 900 ms give 500 / 50 = 10
        // ms per request.
        const quint64 completed = now.completed - disk.last.completed;
        const quint64 ms = now.ms - disk.last.ms;
        disk.last = now;
        // A disk that completed nothing is skipped, which also avoids dividing by zero; if all
        // were idle the result is 0 and still a reading.
        if (completed > 0)
            slowest = std::max(slowest, double(ms) / double(completed));
    }
    *requestMs = slowest;
    return true;
}

}  // namespace platform
