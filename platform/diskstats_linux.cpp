#include "platform/diskstats_linux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace diskstats {

namespace {

// Adds the whole disks below `device` to `choice`: a partition's disk, a device's members' disks,
// or the device itself when it is made of nothing else.
void collectDisks(const SysfsView &sysfs, const QString &device, int depth, DiskChoice *choice)
{
    if (depth > kMaxStackDepth) {
        choice->failures.append(-ELOOP);
        return;
    }
    QString disk;
    if (sysfs.partitionOf(device, &disk)) {
        collectDisks(sysfs, disk, depth + 1, choice);
        return;
    }
    QVector<SysfsView::Member> members;
    if (const qint32 status = sysfs.membersOf(device, &members)) {
        choice->failures.append(status);
        return;
    }
    for (const SysfsView::Member &member : qAsConst(members)) {
        if (member.status != 0)
            choice->failures.append(member.status);
        else
            collectDisks(sysfs, member.device, depth + 1, choice);
    }
    if (members.isEmpty()) {
        const QString name = device.section(QLatin1Char('/'), -1);
        if (!choice->disks.contains(name))
            choice->disks.append(name);
    }
}

// The canonical form of `path`: 0, or the negative errno.
qint32 resolved(const QString &path, QString *canonical)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return -errno;
    *canonical = QFile::decodeName(buffer);
    return 0;
}

}  // namespace

qint32 membersIn(const QString &folder, QVector<SysfsView::Member> *members)
{
    DIR *entries = ::opendir(QFile::encodeName(folder).constData());
    if (!entries)
        return -errno;
    QStringList names;
    while (const dirent *entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(entries);
    names.sort();
    for (const QString &name : qAsConst(names)) {
        SysfsView::Member member;
        member.status = resolved(folder + QLatin1Char('/') + name, &member.device);
        members->append(member);
    }
    return 0;
}

DiskChoice chooseMemberDisks(const QVector<SysfsView::Member> &members, const SysfsView &sysfs)
{
    DiskChoice choice;
    for (const SysfsView::Member &member : members) {
        if (member.status != 0)
            choice.failures.append(member.status);
        else
            collectDisks(sysfs, member.device, 1, &choice);
    }
    std::sort(choice.disks.begin(), choice.disks.end(), naturalLess);
    choice.kind = choice.disks.isEmpty() ? DiskChoice::Kind::None : DiskChoice::Kind::FolderDisks;
    return choice;
}

DiskChoice chooseDisks(qint32 deviceStatus, quint32 major, quint32 minor, const SysfsView &sysfs)
{
    DiskChoice choice;
    QString device;
    const qint32 found = deviceStatus != 0 ? deviceStatus : sysfs.blockDevice(major, minor, &device);
    if (deviceStatus != 0 || found == -ENOENT) {
        // The folder's own disk cannot be told (tmpfs, overlay, NFS, btrfs; no folder): physical
        // disk 0 stands in, by its own name.
        choice.disks = sysfs.physicalDisks().mid(0, 1);
        choice.kind = choice.disks.isEmpty() ? DiskChoice::Kind::None : DiskChoice::Kind::DiskZero;
        return choice;
    }
    if (found != 0) {
        choice.failures.append(found);
        return choice;
    }
    collectDisks(sysfs, device, 0, &choice);
    std::sort(choice.disks.begin(), choice.disks.end(), naturalLess);
    choice.kind = choice.disks.isEmpty() ? DiskChoice::Kind::None : DiskChoice::Kind::FolderDisks;
    return choice;
}

SysfsView sysfsAt(const QString &sysDir)
{
    SysfsView view;
    view.blockDevice = [sysDir](quint32 major, quint32 minor, QString *device) {
        // Without the folder of device numbers sysfs says nothing (not mounted, or an empty one
        // in a container): that is no answer, not "no block device".
        const QString numbers = sysDir + QStringLiteral("/dev/block");
        if (::access(QFile::encodeName(numbers).constData(), X_OK) != 0)
            return errno == ENOENT ? qint32(-ENODEV) : qint32(-errno);
        return resolved(numbers + QStringLiteral("/%1:%2").arg(major).arg(minor), device);
    };
    view.partitionOf = [](const QString &device, QString *disk) {
        if (!QFileInfo::exists(device + QStringLiteral("/partition")))
            return false;
        *disk = QFileInfo(device).absolutePath();
        return true;
    };
    view.membersOf = [](const QString &device, QVector<SysfsView::Member> *members) {
        const qint32 status = membersIn(device + QStringLiteral("/slaves"), members);
        return status == -ENOENT ? 0 : status;  // a device without the folder has no members
    };
    view.physicalDisks = [sysDir] { return physicalDisks(sysDir + QStringLiteral("/block")); };
    return view;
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

QByteArray overlayUpperDir(const QByteArray &mountinfo, int mountId)
{
    // "36 35 0:32 / /merged rw,relatime shared:1 - overlay overlay rw,lowerdir=...,upperdir=...":
    // the mount id first, the filesystem type and the super options after the " - ".
    const auto unescape = [](const QByteArray &text) {
        QByteArray plain;
        for (int at = 0; at < text.size(); ++at) {
            if (text.at(at) == '\\' && at + 3 < text.size() && std::isdigit(uchar(text.at(at + 1)))
                && std::isdigit(uchar(text.at(at + 2))) && std::isdigit(uchar(text.at(at + 3)))) {
                plain.append(char(text.mid(at + 1, 3).toInt(nullptr, 8)));
                at += 3;
            } else if (text.at(at) == '\\' && at + 1 < text.size()) {
                plain.append(text.at(++at));
            } else {
                plain.append(text.at(at));
            }
        }
        return plain;
    };
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.first().isEmpty() || fields.first().toInt() != mountId)
            continue;
        const int dash = fields.indexOf("-");
        if (dash < 0 || dash + 3 >= fields.size() || fields.at(dash + 1) != "overlay")
            return QByteArray();
        // The options are split at commas that no backslash escapes.
        const QByteArray &options = fields.at(dash + 3);
        int start = 0;
        for (int at = 0; at <= options.size(); ++at) {
            if (at < options.size() && options.at(at) == '\\') {
                ++at;
                continue;
            }
            if (at < options.size() && options.at(at) != ',')
                continue;
            const QByteArray option = options.mid(start, at - start);
            if (option.startsWith("upperdir="))
                return unescape(option.mid(int(sizeof "upperdir=") - 1));
            start = at + 1;
        }
        return QByteArray();
    }
    return QByteArray();
}

namespace {

// The mount id of the open `fd`, from /proc/self/fdinfo; -1 when it cannot be read.
int mountIdOf(int fd)
{
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line.startsWith("mnt_id:"))
            return line.mid(7).trimmed().toInt();
    }
    return -1;
}

DiskChoice disksUnderDevice(int fd)
{
    struct stat status;
    const qint32 deviceStatus = fd < 0 ? -EBADF : ::fstat(fd, &status) == 0 ? 0 : -errno;
    const dev_t device = deviceStatus == 0 ? status.st_dev : 0;
    return chooseDisks(deviceStatus, major(device), minor(device), sysfsAt(QStringLiteral("/sys")));
}

}  // namespace

namespace {

// The folder that lists the devices of the btrfs filesystem that holds `fd`
// (/sys/fs/btrfs/<its id>/devices); empty when it is no btrfs or its id cannot be asked.
QString btrfsDevicesFolder(int fd)
{
    struct statfs filesystem;
    if (::fstatfs(fd, &filesystem) != 0 || filesystem.f_type != BTRFS_SUPER_MAGIC)
        return QString();
    btrfs_ioctl_fs_info_args info{};
    if (::ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0)
        return QString();
    const QByteArray id = QByteArray(reinterpret_cast<const char *>(info.fsid), BTRFS_FSID_SIZE).toHex();
    return QStringLiteral("/sys/fs/btrfs/%1-%2-%3-%4-%5/devices")
        .arg(QLatin1String(id.mid(0, 8)), QLatin1String(id.mid(8, 4)), QLatin1String(id.mid(12, 4)),
             QLatin1String(id.mid(16, 4)), QLatin1String(id.mid(20, 12)));
}

}  // namespace

DiskChoice disksUnderFolder(int fd)
{
    DiskChoice choice = disksUnderDevice(fd);
    if (choice.kind != DiskChoice::Kind::DiskZero || fd < 0)
        return choice;
    // A btrfs filesystem's device number is its own, no disk's: its member devices hold it.
    const QString btrfsDevices = btrfsDevicesFolder(fd);
    QVector<SysfsView::Member> members;
    if (!btrfsDevices.isEmpty() && membersIn(btrfsDevices, &members) == 0) {
        DiskChoice onMembers = chooseMemberDisks(members, sysfsAt(QStringLiteral("/sys")));
        if (onMembers.kind != DiskChoice::Kind::FolderDisks)
            return choice;
        onMembers.through = QStringLiteral("the btrfs filesystem's devices");
        return onMembers;
    }
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    const QByteArray upper = mountinfo.open(QIODevice::ReadOnly)
        ? overlayUpperDir(mountinfo.readAll(), mountIdOf(fd)) : QByteArray();
    if (upper.isEmpty())
        return choice;
    // Opened by the path the mount was made with: in another mount namespace or root it may not
    // be there (or be another folder's name), and then disk 0 stands in as before.
    const int layer = ::open(upper.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (layer < 0)
        return choice;
    DiskChoice underLayer = disksUnderDevice(layer);
    ::close(layer);
    if (underLayer.kind != DiskChoice::Kind::FolderDisks)
        return choice;
    underLayer.through = QStringLiteral("the overlay's upper layer");
    return underLayer;
}

}  // namespace diskstats
}  // namespace platform
