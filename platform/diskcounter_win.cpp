/*
 * Passes each disk counter call on to the Windows PDH library, with PDH's handles carried as the
 * opaque pointers and its status codes as the returned status. The query must be opened before
 * counters are added, and closing it ends them too.
 */
#include "platform/diskcounter.h"

#include <windows.h>
#include <pdh.h>

namespace platform {

CounterStatus openCounterQuery(CounterQuery *query)
{
    PDH_HQUERY handle = nullptr;
    const PDH_STATUS status = PdhOpenQueryW(nullptr, 0, &handle);
    *query = handle;
    return CounterStatus(status);
}

CounterStatus addEnglishCounter(CounterQuery query, const QString &path, CounterHandle *counter)
{
    PDH_HCOUNTER handle = nullptr;
    // The English variant takes the same path on a Windows of any display language.
    const PDH_STATUS status = PdhAddEnglishCounterW(
        static_cast<PDH_HQUERY>(query), reinterpret_cast<LPCWSTR>(path.utf16()), 0, &handle);
    *counter = handle;
    return CounterStatus(status);
}

CounterStatus collectCounterQuery(CounterQuery query)
{
    return CounterStatus(PdhCollectQueryData(static_cast<PDH_HQUERY>(query)));
}

CounterStatus formattedCounterValue(CounterHandle counter, double *value)
{
    PDH_FMT_COUNTERVALUE formatted;
    const PDH_STATUS status = PdhGetFormattedCounterValue(static_cast<PDH_HCOUNTER>(counter),
                                                          PDH_FMT_DOUBLE, nullptr, &formatted);
    // On failure the caller's value is left as it was.
    if (status == ERROR_SUCCESS)
        *value = formatted.doubleValue;
    return CounterStatus(status);
}

void closeCounterQuery(CounterQuery query)
{
    PdhCloseQuery(static_cast<PDH_HQUERY>(query));
}

}  // namespace platform
