/*
 * Stateless arithmetic that turns a disk reading into a batch size and pause, and file sizes into
 * batch places.
 */
#include "deletion/pacing.h"

#include <algorithm>

double clampReading(double raw)
{
    if (raw < 0)
        return 0;
    if (raw > 100)
        return 100;
    return raw;
}

double shownReading(double reading)
{
    return reading < 1e-4 ? 0 : reading;
}

PacingStep pacingFor(double reading)
{
    if (reading < 30)
        return {100, 20};
    if (reading < 60)
        return {50, 50};
    if (reading < 80)
        return {20, 100};
    return {5, 500};
}

double freeingCost(qint64 bytes)
{
    // A negative size counts as 0, so the cost stays within 1 to 65.
    return 1.0 + double(std::clamp<qint64>(bytes, 0, kMaxChargedBytes)) / double(kBytesPerEmptyFile);
}

int batchPlacesOf(qint64 bytes)
{
    // The fraction is dropped: 300 KiB costs about 2.17, so 2 places.
    return int(freeingCost(bytes));
}
