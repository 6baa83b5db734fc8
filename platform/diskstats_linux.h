#ifndef KESTRIN_PLATFORM_DISKSTATS_LINUX_H
#define KESTRIN_PLATFORM_DISKSTATS_LINUX_H

// The Linux pieces behind the disk busy-time counter, kept free of global state so that they can
// be tried on recorded samples and on a made-up /sys/block tree.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <deque>

namespace platform {
namespace diskstats {

// The disk index named by a "\PhysicalDisk(<index> <volumes>)\% Disk Time" counter path, or -1 when
// `path` names another counter.
int diskIndexFromCounterPath(const QString &path);

// The whole physical disks under `sysBlockDir` (normally /sys/block) in natural name order:
// entries with a `device` link and a size above 0, except loop, ram, zram, dm and md devices.
QStringList physicalDisks(const QString &sysBlockDir);

// The name of the disk a "\PhysicalDisk(<name>)\% Disk Time" counter path names by its /sys/block
// name ("sda", "nvme0n1"), or an empty string when `path` names a disk by number or another
// counter.
QString diskNameFromCounterPath(const QString &path);

// The whole disks that hold the block device `major`:`minor`, found under `sysDir` (normally
// /sys): the device itself when it is a whole disk, a partition's disk, and for a device made of
// others (device-mapper, md RAID) the whole disks of its members, in natural name order. Empty
// when the number is no block device's (tmpfs, overlay, btrfs, NFS give such numbers).
QStringList disksOfDevice(const QString &sysDir, quint32 major, quint32 minor);

// Natural order: runs of digits compare by value, so "nvme2n1" comes before "nvme10n1".
bool naturalLess(const QString &a, const QString &b);

// Reads io_ticks, the tenth field of a /sys/block/<disk>/stat line: the milliseconds during which
// the disk had I/O in flight, as an unsigned 32-bit counter that wraps. False if malformed.
bool parseIoTicks(const QByteArray &statText, quint32 *ioTicksMs);

struct StatSample {
    qint64 timeNs;      // monotonic clock
    quint32 ioTicksMs;  // io_ticks at that time
};

// Busy percent as iostat computes %util: the change of io_ticks over the elapsed time. io_ticks
// moves in whole kernel ticks (4 ms at HZ=250), so a reading over a short gap is mostly rounding.
// The window therefore always reaches back to the newest sample that is at least kMinWindowNs
// older than the newest one.
class BusyWindow
{
public:
    static constexpr qint64 kMinWindowNs = 100'000'000;

    // Adds a sample and forgets those no longer needed as a window start.
    void add(const StatSample &sample);

    // How long to wait before taking a sample at `nowNs` so that it closes a full window: non-zero
    // only while no kept sample is old enough yet, i.e. right after the first one.
    qint64 waitBeforeSampleNs(qint64 nowNs) const;

    // The busy percent between the window start and the newest sample; false with fewer than two
    // samples or no time between them.
    bool busyPercent(double *percent) const;

private:
    std::deque<StatSample> samples;
};

// The whole disks under the open folder `fd` (its device's disk; dm and md: their members), or,
// where that cannot be told (tmpfs, overlay, NFS; fd < 0), physical disk 0; empty when the
// system shows no physical disk. Names as in /sys/block.
QStringList disksUnderFolder(int fd);

}  // namespace diskstats
}  // namespace platform

#endif
