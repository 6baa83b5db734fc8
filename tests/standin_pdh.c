/* A stand-in for Windows' pdh.dll, for the tests under wine only: wine has no PhysicalDisk
 * counter, so kestrin's reading of the disk's busy time never succeeds there. Placed beside
 * kestrin.exe (with WINEDLLOVERRIDES=pdh=n), it answers the calls kestrin makes with scripted
 * values and writes down what it was asked. It is never part of what is shipped.
 *
 *   KESTRIN_STANDIN_SCRIPT  the answers to the collections after the first (the baseline), one
 *                           per batch, separated by commas: a number is the next formatted value;
 *                           "collect-fail" makes the collection fail (PDH_NO_DATA); "format-fail"
 *                           makes the formatting of the value fail (PDH_INVALID_DATA). Past the
 *                           end, 0.
 *   KESTRIN_STANDIN_LOG     a file that gets a line per call: "open", "add <path>",
 *                           "collect <milliseconds since the previous collection>", "format",
 *                           "instances", "close".
 *   KESTRIN_STANDIN_INSTANCES  the PhysicalDisk instance names the wildcard counter lists, separated
 *                           by commas ("1 F:,0 C: D:,_Total"); unset: it lists none, as wine.
 */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef LONG PDH_STATUS;

typedef struct {
    DWORD CStatus;
    union {
        LONG longValue;
        double doubleValue;
        LONGLONG largeValue;
        LPCSTR AnsiStringValue;
        LPCWSTR WideStringValue;
    };
} StandinCounterValue;

#define STANDIN_NO_DATA ((PDH_STATUS)0x800007D5L)
#define STANDIN_INVALID_DATA ((PDH_STATUS)0xC0000BC6L)
#define STANDIN_CSTATUS_NO_OBJECT ((PDH_STATUS)0xC0000BB8L)
#define STANDIN_DOUBLE 0x00000200

static char script[4096];
static char *next_step;
static double value;
static int format_fails;
static LARGE_INTEGER last_collect;
static int collections;
static int query_token, counter_token;

static void note(const char *format, const char *text, double number)
{
    const char *path = getenv("KESTRIN_STANDIN_LOG");
    FILE *log = path ? fopen(path, "ab") : NULL; /* "\n" alone, as Linux reads it */
    if (!log)
        return;
    if (text)
        fprintf(log, format, text);
    else
        fprintf(log, format, number);
    fputc('\n', log);
    fclose(log);
}

__declspec(dllexport) PDH_STATUS WINAPI PdhOpenQueryW(LPCWSTR source, DWORD_PTR user, HANDLE *query)
{
    (void)source;
    (void)user;
    const char *given = getenv("KESTRIN_STANDIN_SCRIPT");
    strncpy(script, given ? given : "", sizeof script - 1);
    next_step = script;
    collections = 0;
    *query = &query_token;
    note("open", NULL, 0);
    return ERROR_SUCCESS;
}

static int wildcard_token;

__declspec(dllexport) PDH_STATUS WINAPI PdhAddEnglishCounterW(HANDLE query, LPCWSTR path, DWORD_PTR user, HANDLE *counter)
{
    (void)query;
    (void)user;
    char text[1024];
    WideCharToMultiByte(CP_UTF8, 0, path, -1, text, sizeof text, NULL, NULL);
    note("add %s", text, 0);
    if (strchr(text, '*')) {
        if (!getenv("KESTRIN_STANDIN_INSTANCES"))
            return STANDIN_CSTATUS_NO_OBJECT; /* no instances to list */
        *counter = &wildcard_token;
        return ERROR_SUCCESS;
    }
    *counter = &counter_token;
    return ERROR_SUCCESS;
}

__declspec(dllexport) PDH_STATUS WINAPI PdhCollectQueryData(HANDLE query)
{
    (void)query;
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    if (collections++ > 0)
        note("collect %.1f", NULL, (double)(now.QuadPart - last_collect.QuadPart) * 1000.0 / (double)frequency.QuadPart);
    else
        note("collect baseline", NULL, 0);
    last_collect = now;
    if (collections == 1)
        return ERROR_SUCCESS; /* the baseline */

    value = 0;
    format_fails = 0;
    if (!next_step || !*next_step)
        return ERROR_SUCCESS;
    char *step = next_step;
    char *comma = strchr(step, ',');
    next_step = comma ? comma + 1 : step + strlen(step);
    if (comma)
        *comma = 0;
    if (strcmp(step, "collect-fail") == 0)
        return STANDIN_NO_DATA;
    if (strcmp(step, "format-fail") == 0)
        format_fails = 1;
    else
        value = atof(step);
    return ERROR_SUCCESS;
}

__declspec(dllexport) PDH_STATUS WINAPI PdhGetFormattedCounterValue(HANDLE counter, DWORD format, LPDWORD type,
                                                                    StandinCounterValue *result)
{
    (void)counter;
    (void)type;
    note("format", NULL, 0);
    if (format_fails || !(format & STANDIN_DOUBLE))
        return STANDIN_INVALID_DATA;
    result->CStatus = ERROR_SUCCESS;
    result->doubleValue = value;
    return ERROR_SUCCESS;
}

/* The layout of PDH_RAW_COUNTER_ITEM_W: a name, then the raw counter. */
typedef struct {
    LPWSTR szName;
    struct {
        DWORD CStatus;
        FILETIME TimeStamp;
        LONGLONG FirstValue;
        LONGLONG SecondValue;
        DWORD MultiCount;
    } RawValue;
} StandinRawItem;

__declspec(dllexport) PDH_STATUS WINAPI PdhGetRawCounterArrayW(HANDLE counter, LPDWORD size, LPDWORD count, void *items)
{
    const char *given = getenv("KESTRIN_STANDIN_INSTANCES");
    if (counter != &wildcard_token || !given) {
        *size = 0;
        *count = 0;
        return STANDIN_NO_DATA;
    }
    note("instances", NULL, 0);
    /* The names, as the real one lays them out: the items first, the strings after them. */
    char list[1024];
    strncpy(list, given, sizeof list - 1);
    list[sizeof list - 1] = 0;
    DWORD names = 0;
    DWORD characters = 0;
    for (char *name = strtok(list, ","); name; name = strtok(NULL, ",")) {
        ++names;
        characters += (DWORD)strlen(name) + 1;
    }
    const DWORD needed = names * (DWORD)sizeof(StandinRawItem) + characters * (DWORD)sizeof(WCHAR);
    if (!items || *size < needed) {
        *size = needed;
        *count = names;
        return (PDH_STATUS)0x800007D2L; /* PDH_MORE_DATA */
    }
    strncpy(list, given, sizeof list - 1);
    StandinRawItem *item = (StandinRawItem *)items;
    WCHAR *text = (WCHAR *)(item + names);
    for (char *name = strtok(list, ","); name; name = strtok(NULL, ",")) {
        const int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, text, (int)strlen(name) + 1);
        memset(item, 0, sizeof *item);
        item->szName = text;
        text += length;
        ++item;
    }
    *size = needed;
    *count = names;
    return ERROR_SUCCESS;
}

__declspec(dllexport) PDH_STATUS WINAPI PdhCloseQuery(HANDLE query)
{
    (void)query;
    note("close", NULL, 0);
    return ERROR_SUCCESS;
}
