#ifndef KESTRIN_DELETION_DISKTIMEQUERY_H
#define KESTRIN_DELETION_DISKTIMEQUERY_H

#include "platform/diskcounter.h"

#include <QElapsedTimer>
#include <QVector>

// The busy-time counter of the physical disk that holds the work folder (of each disk, when its
// volume spans several), held by the worker for the whole of its run. Where the disk cannot be
// told, physical disk 0's. A query that could not be set up reads 0 every time. The query is
// closed when the object goes.
struct DiskTimeQuery {
    // A reading covers at least this long, the first one too: over a shorter time the disk's
    // busy time is mostly rounding.
    static constexpr qint64 kMinFirstWindowMs = 100;

    platform::CounterQuery query = nullptr;
    QVector<platform::CounterHandle> counters;
    QElapsedTimer sinceBaseline;
    bool firstReadingTaken = false;

    DiskTimeQuery() = default;
    DiskTimeQuery(const DiskTimeQuery &) = delete;
    DiskTimeQuery &operator=(const DiskTimeQuery &) = delete;
    ~DiskTimeQuery();

    // Names the counter chosen for `workFolder` on the console, opens the query, adds the counter
    // and takes the baseline sample. Failures are reported on the console and leave `query` null.
    void open(platform::FolderHandle workFolder);

    // One new sample and the busy percent since the previous one, unclamped (the busiest disk's,
    // for several); 0 (after a console warning) when it cannot be had, or without a query.
    double takeReading();
};

#endif
