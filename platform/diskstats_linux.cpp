#include "platform/diskstats_linux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace platform {
namespace diskstats {

int diskIndexFromCounterPath(const QString &path)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\\\PhysicalDisk\\((\\d+)[^)]*\\)\\\\% Disk Time$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(path);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const int index = match.captured(1).toInt(&ok);
    return ok ? index : -1;
}

QString diskNameFromCounterPath(const QString &path)
{
    static const QRegularExpression pattern(QStringLiteral("^\\\\PhysicalDisk\\(([A-Za-z][A-Za-z0-9_.-]*)\\)\\\\% Disk Time$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(path);
    if (!match.hasMatch())
        return QString();
    return match.captured(1);
}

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

bool parseIoTicks(const QByteArray &statText, quint32 *ioTicksMs)
{
    const QList<QByteArray> fields = statText.simplified().split(' ');
    if (fields.size() < 10)
        return false;
    bool ok = false;
    // The kernel prints the field as an unsigned int; keep its low 32 bits whatever it prints.
    const qulonglong value = fields.at(9).toULongLong(&ok);
    if (!ok)
        return false;
    *ioTicksMs = quint32(value);
    return true;
}

void BusyWindow::add(const StatSample &sample)
{
    samples.push_back(sample);
    // Keep the newest sample that is old enough to start a window, and everything after it.
    while (samples.size() > 2 && samples[1].timeNs <= sample.timeNs - kMinWindowNs)
        samples.pop_front();
}

qint64 BusyWindow::waitBeforeSampleNs(qint64 nowNs) const
{
    if (samples.empty())
        return 0;
    return std::max<qint64>(0, samples.front().timeNs + kMinWindowNs - nowNs);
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

}  // namespace diskstats
}  // namespace platform
