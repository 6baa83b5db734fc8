#ifndef KESTRIN_PLATFORM_DISKSTATS_LINUX_H
#define KESTRIN_PLATFORM_DISKSTATS_LINUX_H

// The Linux pieces behind the disk meter (platform/disksampler_linux.cpp), kept free of global
// state so that they can be tried on recorded samples and on a made-up /sys tree.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <deque>
#include <functional>

namespace platform {
namespace diskstats {

// The whole physical disks under `sysBlockDir` (normally /sys/block) in natural name order:
// entries with a `device` link and a size above 0, except loop, ram, zram, dm and md devices.
QStringList physicalDisks(const QString &sysBlockDir);

// What sysfs says about block devices, asked one question at a time: the system's answers
// (sysfsAt), or a test's table. A device is named by its sysfs folder
// (/sys/devices/.../block/sda/sda1); a whole disk by that folder's last name (sda).
struct SysfsView {
    // A member of a device made of others (device-mapper, md RAID): its device folder, or the
    // negative errno of following its link.
    struct Member {
        QString device;
        qint32 status = 0;
    };

    // The device folder of the block device `major`:`minor`: 0; -ENOENT when the number is no
    // block device's (tmpfs, overlay, btrfs, NFS give such numbers); another negative errno when
    // sysfs cannot be read (-ENODEV: it shows no block devices at all, as when not mounted).
    std::function<qint32(quint32 major, quint32 minor, QString *device)> blockDevice;
    // True for a partition, with its whole disk's device folder.
    std::function<bool(const QString &device, QString *disk)> partitionOf;
    // The devices it is made of, none for a disk: 0, or the negative errno when they cannot be
    // listed.
    std::function<qint32(const QString &device, QVector<Member> *members)> membersOf;
    // The whole physical disks, in natural name order: the first is disk 0.
    std::function<QStringList()> physicalDisks;
};

// The system's sysfs under `sysDir` (normally /sys).
SysfsView sysfsAt(const QString &sysDir);

// Which disks pace a run, from what sysfs says about its folder's device.
struct DiskChoice {
    enum class Kind {
        FolderDisks,  // the whole disks under the folder's device
        DiskZero,     // the folder's disk cannot be told (no block device, no folder): disk 0
        None,         // nothing to measure: no disk 0, or the lookup failed
    };
    Kind kind = Kind::None;
    QStringList disks;         // to measure, as named in /sys/block, in natural order
    QString through;           // how they were found when not under the folder's own device:
                               // "the overlay's upper layer"; else empty
    QVector<qint32> failures;  // negative errno values of what could not be looked up
};

// The members listed in `folder` as links to their device folders (a device's slaves; a btrfs
// filesystem's /sys/fs/btrfs/<id>/devices), each resolved, in name order: 0, or the negative errno
// when the folder cannot be read.
qint32 membersIn(const QString &folder, QVector<SysfsView::Member> *members);

// The whole disks under the devices a filesystem is made of, each as chooseDisks finds the disks
// of a device's members: FolderDisks, or None when no member can be followed.
DiskChoice chooseMemberDisks(const QVector<SysfsView::Member> &members, const SysfsView &sysfs);

// Devices made of devices made of ...: no real stack is deeper.
constexpr int kMaxStackDepth = 16;

// The disks under the device `major`:`minor`, whose status came from fstat of the folder
// (`deviceStatus` 0; else its negative errno, -EBADF when there is no folder):
//  - the device itself when it is a whole disk, a partition's disk, and for a device made of
//    others (device-mapper, md) the whole disks of its members, each once, in natural order; a
//    member that cannot be followed is left out with its failure, and when none is left nothing
//    is measured;
//  - no status, or a number of no block device: disk 0, the first of sysfs's physical disks
//    (none when there is none);
//  - sysfs that cannot be read, a list of members that cannot be read, a stack of devices
//    deeper than kMaxStackDepth (a loop): nothing, with the failure. A lookup that fails never
//    falls back on disk 0, which need not be the folder's disk at all.
DiskChoice chooseDisks(qint32 deviceStatus, quint32 major, quint32 minor, const SysfsView &sysfs);

// Natural order: runs of digits compare by value, so "nvme2n1" comes before "nvme10n1".
bool naturalLess(const QString &a, const QString &b);

// What the meter takes from one /sys/block/<disk>/stat line.
struct DiskStat {
    quint32 ioTicksMs = 0;  // field 10: ms with I/O in flight, an unsigned 32-bit counter that wraps
    quint64 completed = 0;  // requests completed: reads, writes and (from Linux 5.5) flushes
    quint64 requestMs = 0;  // the ms those requests took, added up
};

// Reads the fields of a stat line. False if malformed.
bool parseDiskStat(const QByteArray &statText, DiskStat *stat);

// Reads the stat file `statPath` (/sys/block/<disk>/stat): 0, or a negative errno value.
qint32 readDiskStat(const QString &statPath, DiskStat *stat);

// The average time of the requests completed between two readings, in ms; 0 when none completed.
double averageRequestMs(const DiskStat &from, const DiskStat &to);

struct StatSample {
    qint64 timeNs;      // monotonic clock
    quint32 ioTicksMs;  // io_ticks at that time
};

// Busy percent as iostat computes %util: the change of io_ticks over the elapsed time. io_ticks
// moves in whole kernel ticks (4 ms at HZ=250), so a reading over a short gap is mostly rounding.
// The window therefore reaches back to the newest sample that is at least kMinWindowNs older than
// the newest one, where there is one: the table pace reads again after a pause of 20 ms. (The
// first window has only the baseline to reach back to; the meter makes that one long enough.)
class BusyWindow
{
public:
    static constexpr qint64 kMinWindowNs = 100'000'000;

    // Adds a sample and forgets those no longer needed as a window start.
    void add(const StatSample &sample);

    // The busy percent between the window start and the newest sample; false with fewer than two
    // samples or no time between them.
    bool busyPercent(double *percent) const;

private:
    std::deque<StatSample> samples;
};

// The upper layer of the overlay mount whose id is `mountId`, from a mountinfo text
// (/proc/self/mountinfo): the path of its "upperdir=" option with the escapes of mountinfo
// (\ooo) and of overlay's options (\, and \\) undone. Empty when there is no such mount, it is
// no overlay, or it has no upper layer (a read-only overlay).
QByteArray overlayUpperDir(const QByteArray &mountinfo, int mountId);

// The disks that pace a run on the open folder `fd` (-1: no folder), as chooseDisks decides on
// the system's /sys. A btrfs filesystem's own device number is no disk's: the disks under its
// member devices. Nor is an overlay's; its writes, and its deletions, land on its upper layer:
// the disks under that, where it can be opened.
DiskChoice disksUnderFolder(int fd);

}  // namespace diskstats
}  // namespace platform

#endif
