#ifndef KESTRIN_DELETION_KEPTWORDS_H
#define KESTRIN_DELETION_KEPTWORDS_H

// The words kestrin keeps exactly as they stand: log readers, schedulers' scripts and the people
// who grep its output look for them, so none of them changes, not a space. Where a text takes
// values, its items are written between them as the console prints them; "%1" is a value put in
// with QString::arg.
//
// Every other text of the program (refusals, the summary, what stayed and why) is its own and may
// be worded better.
namespace kept {

// Names of things outside the program.
constexpr char kGuardName[] = "Global\\MyKestrinUniqueMutexName_XMBSYGVC";
constexpr char kLogFileName[] = "kestrin.log";

// The run log's records.
constexpr char kStartRecord[] = "Start Vostrel folder:%1";
constexpr char kTotalRecord[] = "Total files to delete:%1";
constexpr char kCompleteRecord[] = "Deletion %1 complete";
constexpr char kGuardFailed[] = "CreateMutex failed, error:";  // followed by the system's code

// The run's console lines.
constexpr char kAlreadyRunning[] = "Another instance of kestrin.exe is already running. Exiting.";
constexpr char kNoFolderGiven[] = "Usage: tamblor <directoryPath>";
constexpr char kMove[] = "Move ";                        // folder, " to ", where it goes
constexpr char kMoveTo[] = " to ";
constexpr char kMoveFailed[] = "MoveFile failed, error code:";  // the system's code
constexpr char kTotal[] = "] Total files to delete:";   // after "[", the time; then the count
constexpr char kComplete[] = "] Deletion complete.";     // after "[", the time
constexpr char kLogUnwritable[] = "无法打开文件进行写入：";  // the reason follows

// The worker's console lines.
constexpr char kDiskUsage[] = "Disk usage:";             // the reading, then "%"
constexpr char kDeleted[] = "[Deleted]:";                // the path, its time in ms
constexpr char kFailed[] = "[Failed] to delete:";        // the path, its time in ms, the reason
constexpr char kGone[] = "[Gone]:";                      // the path, its time in ms, and why

// The disk meter's warnings on Windows, named after the system's performance counters (the
// Linux meter reads the kernel's disk statistics and says so in its own words).
constexpr char kCounterQueryFailed[] = "Failed to open PDH query";
constexpr char kCounterAddFailed[] = "Failed to add PDH counter, status:";  // the status
constexpr char kCounterCollectFailed[] = "Failed to collect PDH data";
constexpr char kCounterValueFailed[] = "Failed to get formatted counter value";

}  // namespace kept

#endif
