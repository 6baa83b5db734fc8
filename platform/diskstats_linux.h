#ifndef KESTRIN_PLATFORM_DISKSTATS_LINUX_H
#define KESTRIN_PLATFORM_DISKSTATS_LINUX_H

// The Linux pieces behind the disk meter (platform/disksampler_linux.cpp), kept free of global
// state so that they can be tried on recorded samples and on a made-up /sys tree.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <deque>

namespace platform {
namespace diskstats {

// The whole physical disks under `sysBlockDir` (normally /sys/block) in natural name order:
// entries with a `device` link and a size above 0, except loop, ram, zram, dm and md devices.
QStringList physicalDisks(const QString &sysBlockDir);

// The whole disks that hold the block device `major`:`minor`, found under `sysDir` (normally
// /sys): the device itself when it is a whole disk, a partition's disk, and for a device made of
// others (device-mapper, md RAID) the whole disks of its members, in natural name order. Empty
// when the number is no block device's (tmpfs, overlay, btrfs, NFS give such numbers).
QStringList disksOfDevice(const QString &sysDir, quint32 major, quint32 minor);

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

// The whole disks under the open folder `fd` (its device's disk; dm and md: their members), or,
// where that cannot be told (tmpfs, overlay, NFS; fd < 0), physical disk 0; empty when the
// system shows no physical disk. Names as in /sys/block.
QStringList disksUnderFolder(int fd);

}  // namespace diskstats
}  // namespace platform

#endif
