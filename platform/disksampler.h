#ifndef KESTRIN_PLATFORM_DISKSAMPLER_H
#define KESTRIN_PLATFORM_DISKSAMPLER_H

// The system's part of the disk meter (platform/diskmeter.h): it finds the disks under a folder and
// samples them. The meter times the windows and puts the disks' values together; a test may link
// its own sampler in place of the system's (disksampler_linux.cpp, disksampler_win.cpp).

#include "platform/diskmeter.h"

namespace platform {

// One disk's values over the window since its previous sample, or the system's status when they
// could not be had.
struct DiskWindow {
    bool read = false;
    DiskReading values;
    qint32 status = 0;
};

// Finds the disks under `folder` (see DiskMeter), names every one in `names`, sets up those it can
// and takes their baseline sample; `failures` gets each step that failed (Open, AddDisk). Null
// when no disk is set up: none was found, or none could be. Close what it returns.
DiskSampler *openDiskSampler(FolderHandle folder, DiskNames *names, QVector<MeterFailure> *failures);

// A new sample of every disk set up: `windows` gets one entry per such disk, in the order they
// were found. False, with the system's status, when no sample could be taken.
bool sampleDisks(DiskSampler *sampler, QVector<DiskWindow> *windows, qint32 *status);

void closeDiskSampler(DiskSampler *sampler);

// The system's status for a disk's value that is no figure at all (infinite, not a number, a
// time below 0): Linux -ERANGE, Windows PDH_INVALID_DATA.
qint32 outOfRangeStatus();

}  // namespace platform

#endif
