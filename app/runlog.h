#ifndef KESTRIN_APP_RUNLOG_H
#define KESTRIN_APP_RUNLOG_H

#include <QString>

// The local date and time as "yyyyMMdd hh:mm:ss", for the run log and the console.
QString timestampText();

// Appends one record, "[<timestamp>]<text>" and a line end (CR LF on Windows), to `fileName`,
// creating the file if needed, and closes it again: each record is in the file when this returns.
// The text goes out in the local 8-bit encoding (platform::localText: on Windows a character the
// ANSI code page cannot hold is escaped, never replaced by a look-alike), control characters as \xHH. Only a plain file of the running user's is
// written to, never through a link (platform/logfile.h). A file that cannot be opened, or a record that
// cannot be written out whole (a full disk), costs the record and one console message; the
// caller is not told.
void writeLog(const QString &fileName, const QString &text);

#endif
