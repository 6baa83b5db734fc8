#ifndef KESTRIN_PLATFORM_DISKCOUNTER_H
#define KESTRIN_PLATFORM_DISKCOUNTER_H

#include "platform/folderhandle.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace platform {

// A live performance-counter query for the busy time of a physical disk, in the shape of the
// Windows Performance Data Helper: open a query, add one counter by its English path, collect a
// raw sample per reading, format the value between the last two samples, close the query.
// Every call returns a status: 0 is success, anything else a failure code of the system
// (a PDH_STATUS on Windows, a negative errno value on Linux).
using CounterStatus = qint32;
using CounterQuery = void *;
using CounterHandle = void *;

// The English counter paths of the physical disks that hold the open folder `folder`, one per
// disk (a volume may span several). Where they cannot be told (or `folder` is kNoFolder),
// physical disk 0's, under the name the system gives it; empty only when the system shows no
// physical disk at all.
//  - Windows: the disk numbers of the folder's volume (IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS),
//    each matched to the PhysicalDisk instance that starts with that number:
//    "\PhysicalDisk(1 E:)\% Disk Time".
//  - Linux: the folder's device, and from it its whole disk (a partition's disk; device-mapper and
//    md: their member disks): "\PhysicalDisk(sda)\% Disk Time". A filesystem without a block
//    device of its own (tmpfs, overlay, NFS) has none.
QStringList diskCounterPathsFor(FolderHandle folder);

CounterStatus openCounterQuery(CounterQuery *query);

// `path` is an English counter path such as "\PhysicalDisk(0 E:)\% Disk Time": the busy time, in
// percent, of physical disk 0. On Linux physical disk N is the N-th whole disk under /sys/block
// in natural name order (no loop, ram, zram, dm or md devices), and "\PhysicalDisk(sda)\% Disk
// Time" names a disk by its /sys/block name; no such disk fails the call. A query may hold
// several counters.
CounterStatus addEnglishCounter(CounterQuery query, const QString &path, CounterHandle *counter);

// Takes a raw sample of every counter in the query. On Linux the value is formed over a window of
// at least 100 ms, so the first collection after the baseline may wait out the rest of it.
CounterStatus collectCounterQuery(CounterQuery query);

// The counter's value over the time between its sample and an earlier one, in percent. The value
// is not clamped: tick rounding may take it a little past 100.
CounterStatus formattedCounterValue(CounterHandle counter, double *value);

// Closes the query and every counter in it.
void closeCounterQuery(CounterQuery query);

}  // namespace platform

#endif
