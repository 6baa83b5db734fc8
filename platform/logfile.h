#ifndef KESTRIN_PLATFORM_LOGFILE_H
#define KESTRIN_PLATFORM_LOGFILE_H

#include <QFile>
#include <QString>

namespace platform {

// Opens `fileName` (created if missing) for appending text records, as a run running with
// rights others lack must: a link of any kind at that name is never followed, and only a plain
// file is written to, one with no other hard links and, on Linux, owned by the user running. A
// pipe or device at that name is neither written to nor waited on. True with `file` open;
// otherwise false with `*why` set to the reason, for the console.
bool openLogFile(const QString &fileName, QFile *file, QString *why);

// The line end of a text file on this system: "\r\n" on Windows, "\n" on Linux.
QLatin1String textLineEnd();

}  // namespace platform

#endif
