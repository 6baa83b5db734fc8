#include "deletion/disktimequery.h"

#include <QDebug>

namespace {

const char kDiskTimeCounterPath[] = "\\PhysicalDisk(0 E:)\\% Disk Time";

}  // namespace

DiskTimeQuery::~DiskTimeQuery()
{
    if (query)
        platform::closeCounterQuery(query);
}

void DiskTimeQuery::open()
{
    if (platform::openCounterQuery(&query) != 0) {
        qWarning() << "Failed to open PDH query";
        query = nullptr;
        return;
    }
    const platform::CounterStatus status =
        platform::addEnglishCounter(query, QLatin1String(kDiskTimeCounterPath), &counter);
    if (status != 0) {
        qWarning() << "Failed to add PDH counter, status:" << status;
        platform::closeCounterQuery(query);
        query = nullptr;
        return;
    }
    // The baseline against which the first reading is formed; a failure here shows up there.
    platform::collectCounterQuery(query);
}

double DiskTimeQuery::takeReading()
{
    if (!query || !counter)
        return 0;
    if (platform::collectCounterQuery(query) != 0) {
        qWarning() << "Failed to collect PDH data";
        return 0;
    }
    double value = 0;
    if (platform::formattedCounterValue(counter, &value) != 0) {
        qWarning() << "Failed to get formatted counter value";
        return 0;
    }
    return value;
}
