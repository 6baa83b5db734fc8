#ifndef KESTRIN_PLATFORM_DISKMETER_H
#define KESTRIN_PLATFORM_DISKMETER_H

#include "platform/folderhandle.h"

#include <QElapsedTimer>
#include <QString>
#include <QVector>
#include <QtGlobal>

namespace platform {

struct DiskSampler;

// One window's reading of the disks under a folder: for several disks, the busiest one's busy time
// and the slowest one's request time.
struct DiskReading {
    double busyPercent = 0;  // of the window with requests in flight, within [0, 100]
    double requestMs = 0;    // the average time of the requests completed in the window, within
                             // [0, DiskMeter::kMaxRequestMs]; 0 when none completed, as nothing waited
};

// A step of the meter that failed, with the system's status: a PDH_STATUS on Windows, a negative
// errno value on Linux.
struct MeterFailure {
    enum Step {
        Open,      // the system's meter could not be opened: no disk is measured
        AddDisk,   // one disk could not be set up: it is left out
        Sample,    // no sample of the disks could be taken: the window has no reading
        ReadDisk,  // one disk's values over the window could not be had: the others give the reading
    };
    Step step;
    qint32 status;
};

// The measures of the disks found, as the console names them: one entry per disk, joined with
// ", ". Empty when no disk was found.
struct DiskNames {
    QString busyTime;     // Windows "\PhysicalDisk(1 E:)\% Disk Time", Linux "\PhysicalDisk(sda)\% Disk Time"
    QString requestTime;  // Windows "\PhysicalDisk(1 E:)\Avg. Disk sec/Transfer", Linux "average
                          // request time of sda, sdb"
    bool standIn = false;  // the folder's own disk cannot be told (tmpfs, NFS, overlay...): disk 0
                           // stands in, which the table pace reads and the adaptive pace must not
};

// A meter of the physical disks that hold a folder, read one window at a time, for both paces.
// Which disks (a volume may span several):
//  - Windows: the disk numbers of the folder's volume (IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS), each
//    matched to the PhysicalDisk counter instance that starts with that number ("1 E:"), read
//    through the PDH counters "% Disk Time" and "Avg. Disk sec/Transfer" of that instance.
//  - Linux: the folder's device, and from it its whole disk (a partition's disk; device-mapper and
//    md: their member disks), read from /sys/block/<disk>/stat: busy time as iostat's %util, request
//    time as the change of the ms spent on reads, writes and flushes over the change of those done.
//  - Linux, a filesystem with no block device of its own: btrfs, the disks under its member
//    devices; an overlay, those under its upper layer.
// Where the folder's filesystem has no disk to be found (NFS, tmpfs; Windows: a volume without
// disk extents) or there is no folder, physical disk 0 stands in, under the name the system
// gives it, and DiskNames::standIn says so; none when the system shows no physical disk at all
// (wine; on Linux, /sys without a whole disk). A lookup that fails (sysfs unreadable, members
// that cannot be listed) measures nothing rather than disk 0.
class DiskMeter
{
public:
    // The first read waits until its window is this long: over a shorter time a disk's busy time
    // is mostly rounding.
    static constexpr qint64 kMinFirstWindowMs = 100;

    // The longest average request time a reading gives. A request that completes has waited at
    // most for the device's timeout (30 s for SCSI and NVMe on Linux, 60 s on Windows) times the
    // few retries the error handling makes (5 at most for SCSI): a few minutes. Ten minutes keeps
    // every real reading, and stops a counter gone wrong (one that went backwards reads as 2^64 ms)
    // at a figure that compares and prints as a very slow disk.
    static constexpr double kMaxRequestMs = 600'000;

    // Finds and sets up the disks and takes the baseline the first window starts from.
    explicit DiskMeter(FolderHandle folder);
    ~DiskMeter();
    DiskMeter(const DiskMeter &) = delete;
    DiskMeter &operator=(const DiskMeter &) = delete;

    // Every disk found, those that could not be set up too.
    const DiskNames &names() const { return diskNames; }

    // True when at least one disk is measured.
    bool measures() const { return sampler != nullptr; }

    // What failed while the meter was set up (Open, or AddDisk once per disk left out), in order.
    const QVector<MeterFailure> &setupFailures() const { return failedSetup; }

    // The reading over the window since the previous read (the first: since the meter was made).
    // `failures` gets what failed in this read, also when other disks gave the reading. False when
    // there is no reading: no disk is measured, no sample could be taken, or no disk could be read.
    // A disk's values that are no figure (infinite, not a number, a request time below 0) count
    // as a disk that could not be read (ReadDisk); the others are brought within their range
    // before they are compared.
    bool read(DiskReading *reading, QVector<MeterFailure> *failures);

private:
    DiskNames diskNames;
    QVector<MeterFailure> failedSetup;
    DiskSampler *sampler = nullptr;  // null when no disk is measured
    QElapsedTimer sinceBaseline;
    bool firstReadTaken = false;
};

// The system's meter of its disks, whose terms the console's warnings use: Windows' performance
// counters (PDH), Linux's disk statistics (/sys/block/<disk>/stat).
enum class MeterSystem { PerformanceCounters, DiskStatistics };
MeterSystem meterSystem();

// The name of the filesystem that holds `folder` when it keeps its files in memory (Linux:
// "tmpfs" or "ramfs"): its deletions wait on no disk, and nobody else's requests wait on them.
// Empty when it does not, or when that cannot be told. Windows: empty.
QString memoryFilesystem(FolderHandle folder);
inline bool heldInMemory(FolderHandle folder) { return !memoryFilesystem(folder).isEmpty(); }

}  // namespace platform

#endif
