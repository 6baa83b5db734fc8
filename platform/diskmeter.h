#ifndef KESTRIN_PLATFORM_DISKMETER_H
#define KESTRIN_PLATFORM_DISKMETER_H

#include "platform/folderhandle.h"

#include <QString>

namespace platform {

// How long the requests of the disk under a folder take, one window at a time: what the adaptive
// pace needs to see a foreground start waiting. Each read covers the time since the one before
// (the first: since the meter was made).
//  - Linux: the disk's /sys/block/<disk>/stat: the change of the time spent on reads, writes and
//    flushes over the change of those completed, in ms (for several disks, the slowest).
//  - Windows: the PDH counter "\PhysicalDisk(<instance>)\Avg. Disk sec/Transfer" of the same
//    instance the table pace reads, in ms.
// A window in which no request completed reads 0: nothing waited.
class DiskMeter
{
public:
    explicit DiskMeter(FolderHandle folder);
    ~DiskMeter();
    DiskMeter(const DiskMeter &) = delete;
    DiskMeter &operator=(const DiskMeter &) = delete;

    // What is measured, for the console; empty when there is no disk to measure.
    QString name() const { return meterName; }

    // The average request time over the window since the previous read, in ms. False when it
    // cannot be had (no disk, the system refused): the caller treats the window as unknown.
    bool read(double *requestMs);

private:
    QString meterName;
    void *state = nullptr;
};

}  // namespace platform

#endif
