#ifndef KESTRIN_DELETION_DISKTIMEQUERY_H
#define KESTRIN_DELETION_DISKTIMEQUERY_H

#include "platform/diskmeter.h"

// The table pace's reading: the busy time of the disk that holds the work folder (of the busiest,
// when its volume spans several), from the disk meter held for the whole run. Its console lines
// name the counter ("Disk time counter: ...") and what failed: on Windows in the performance
// counters' words, kept word for word for the readers that look for them; on Linux in the words
// of the disk statistics it reads.
class DiskTimeQuery
{
public:
    // Sets up the meter and names its disks on the console, with what failed in setting it up.
    explicit DiskTimeQuery(platform::FolderHandle workFolder);

    // The busy percent over the window since the previous reading, within [0, 100]; 0 (after a
    // console warning) when it cannot be had, or when no disk is measured.
    double takeReading();

private:
    platform::DiskMeter meter;
};

#endif
