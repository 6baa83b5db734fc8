#ifndef KESTRIN_PLATFORM_CONSOLE_H
#define KESTRIN_PLATFORM_CONSOLE_H

#include <QString>
#include <QtGlobal>

// The console: where Qt's messages (qDebug, qWarning) go.
//
// A run prints a line for every file it deletes. On Linux, Qt's own handler makes one write call
// per line (and the file it goes to, if redirected, gets its times updated each time); there the
// messages are formatted exactly as Qt formats them and, while a ConsoleBatch lives, collected
// and written in blocks. On Windows a real console gets the messages from kestrin itself, in
// UTF-16 (WriteConsoleW), so that every name shows as it is; a redirected standard error gets
// them from kestrin too, in the ANSI code page with what it lacks escaped (platform::localText)
// and every write checked; Qt's own handler stays for a process it sends to the debugger output
// (no console window, and QT_FORCE_STDERR_LOGGING unset).
namespace platform {

// Takes over Qt's messages where that is done (see above). Call once, first thing in main.
// A console that goes away (a closed pipe) never ends the run: Linux ignores SIGPIPE, and the
// write's failure is kept for consoleWriteError().
void installConsole();

// The system's code of the first failed console write, or 0 when every write went through.
quint32 consoleWriteError();

// While one of these lives, debug messages are collected, and flush() and the destructor write
// out what was collected. Warnings go out at once, after what was collected before them.
class ConsoleBatch
{
public:
    ConsoleBatch();
    ~ConsoleBatch();
    ConsoleBatch(const ConsoleBatch &) = delete;
    ConsoleBatch &operator=(const ConsoleBatch &) = delete;

    void flush();  // the same as flushConsole()
};

// Writes out what ConsoleBatch objects have collected so far, from any thread.
void flushConsole();

// A progress line. `inPlace`: it takes the place of the one before on the same line (a
// terminal), and the next message starts on a line of its own; otherwise a line like any other.
// On a terminal too narrow for `line`, `narrowLine` (when given) takes its place, so that what
// comes first in it is what shows; either is cut to the terminal's width.
void showProgress(const QString &line, bool inPlace, const QString &narrowLine = QString());

// True when standard error is a terminal (a console window on Windows), not a file or a pipe.
bool consoleIsTerminal();

}  // namespace platform

#endif
