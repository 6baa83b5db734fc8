#include "platform/diskstats_linux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace diskstats {

namespace {

// The whole disks below the device folder `device` (a /sys/devices/.../block/... path).
void collectDisks(const QString &device, int depth, QStringList *disks)
{
    if (depth > 16)
        return;  // members of members of ...: no real stack is this deep
    if (QFileInfo::exists(device + QStringLiteral("/partition"))) {
        collectDisks(QFileInfo(device).absolutePath(), depth + 1, disks);
        return;
    }
    const QDir slaves(device + QStringLiteral("/slaves"));
    const QStringList members = slaves.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &member : members)
        collectDisks(QFileInfo(slaves.filePath(member)).canonicalFilePath(), depth + 1, disks);
    if (members.isEmpty()) {
        const QString name = QFileInfo(device).fileName();
        if (!disks->contains(name))
            disks->append(name);
    }
}

}  // namespace

QStringList disksOfDevice(const QString &sysDir, quint32 major, quint32 minor)
{
    const QString device = QFileInfo(sysDir + QStringLiteral("/dev/block/%1:%2").arg(major).arg(minor)).canonicalFilePath();
    QStringList disks;
    if (device.isEmpty())
        return disks;
    collectDisks(device, 0, &disks);
    std::sort(disks.begin(), disks.end(), naturalLess);
    return disks;
}

bool naturalLess(const QString &a, const QString &b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int endA = i;
            int endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            const qulonglong numberA = a.mid(i, endA - i).toULongLong();
            const qulonglong numberB = b.mid(j, endB - j).toULongLong();
            if (numberA != numberB)
                return numberA < numberB;
            i = endA;
            j = endB;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

QStringList physicalDisks(const QString &sysBlockDir)
{
    static const QRegularExpression virtualDevice(QStringLiteral("^(loop|ram|zram|dm-|md)"));
    QStringList disks;
    const QDir dir(sysBlockDir);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (virtualDevice.match(name).hasMatch())
            continue;
        if (!QFileInfo::exists(dir.filePath(name + QStringLiteral("/device"))))
            continue;
        QFile sizeFile(dir.filePath(name + QStringLiteral("/size")));
        if (!sizeFile.open(QIODevice::ReadOnly) || sizeFile.readAll().trimmed().toULongLong() == 0)
            continue;
        disks.append(name);
    }
    std::sort(disks.begin(), disks.end(), naturalLess);
    return disks;
}

bool parseDiskStat(const QByteArray &statText, DiskStat *stat)
{
    const QList<QByteArray> fields = statText.simplified().split(' ');
    if (fields.size() < 11)
        return false;
    bool ok = true;
    const auto field = [&fields, &ok](int index) {
        bool parsed = false;
        const quint64 value = fields.at(index).toULongLong(&parsed);
        ok = ok && parsed;
        return value;
    };
    // Fields: 0 reads, 3 read ms, 4 writes, 7 write ms, 9 io_ticks; from Linux 5.5 also 15 flushes,
    // 16 flush ms. The kernel prints io_ticks as an unsigned int; its low 32 bits are kept whatever
    // it prints.
    stat->ioTicksMs = quint32(field(9));
    stat->completed = field(0) + field(4);
    stat->requestMs = field(3) + field(7);
    if (fields.size() >= 17) {
        stat->completed += field(15);
        stat->requestMs += field(16);
    }
    return ok;
}

qint32 readDiskStat(const QString &statPath, DiskStat *stat)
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
    if (!parseDiskStat(QByteArray(buffer, int(length)), stat))
        return -EIO;
    return 0;
}

double averageRequestMs(const DiskStat &from, const DiskStat &to)
{
    const quint64 completed = to.completed - from.completed;
    if (completed == 0)
        return 0;
    return double(to.requestMs - from.requestMs) / double(completed);
}

void BusyWindow::add(const StatSample &sample)
{
    samples.push_back(sample);
    // Keep the newest sample that is old enough to start a window, and everything after it.
    while (samples.size() > 2 && samples[1].timeNs <= sample.timeNs - kMinWindowNs)
        samples.pop_front();
}

bool BusyWindow::busyPercent(double *percent) const
{
    if (samples.size() < 2)
        return false;
    const StatSample &start = samples.front();
    const StatSample &end = samples.back();
    const qint64 elapsedNs = end.timeNs - start.timeNs;
    if (elapsedNs <= 0)
        return false;
    // Unsigned subtraction carries the counter across its 32-bit wrap.
    const quint32 busyMs = end.ioTicksMs - start.ioTicksMs;
    *percent = 100.0 * double(busyMs) * 1e6 / double(elapsedNs);
    return true;
}

QStringList disksUnderFolder(int fd)
{
    struct stat status;
    QStringList disks;
    if (fd >= 0 && ::fstat(fd, &status) == 0)
        disks = disksOfDevice(QStringLiteral("/sys"), major(status.st_dev), minor(status.st_dev));
    // Where the disk cannot be told, physical disk 0 stands in, by its own name.
    if (disks.isEmpty())
        disks = physicalDisks(QStringLiteral("/sys/block")).mid(0, 1);
    return disks;
}

}  // namespace diskstats
}  // namespace platform
