#ifndef KESTRIN_DELETION_DISKTIMEQUERY_H
#define KESTRIN_DELETION_DISKTIMEQUERY_H

#include "platform/diskcounter.h"

// The busy-time counter of physical disk 0, held by the worker for the whole of its run. A query
// that could not be set up reads 0 every time. The query is closed when the object goes.
struct DiskTimeQuery {
    platform::CounterQuery query = nullptr;
    platform::CounterHandle counter = nullptr;

    DiskTimeQuery() = default;
    DiskTimeQuery(const DiskTimeQuery &) = delete;
    DiskTimeQuery &operator=(const DiskTimeQuery &) = delete;
    ~DiskTimeQuery();

    // Opens the query, adds the counter and takes the baseline sample. Failures are reported on
    // the console and leave `query` null.
    void open();

    // One new sample and the busy percent since the previous one, unclamped; 0 (after a console
    // warning) when it cannot be had, or without a query.
    double takeReading();
};

#endif
