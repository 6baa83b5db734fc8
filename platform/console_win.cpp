#include "platform/console.h"

#include "platform/escapedtext.h"
#include "platform/nativestring.h"

#include <QDebug>
#include <QMutex>
#include <QString>

#include <algorithm>
#include <atomic>
#include <climits>

#include <windows.h>

// Qt 5 writes its messages in the ANSI code page, which turns 照片.jpg into ??.jpg and shows
// café as another letter on an OEM-code-page console. When standard error is a console the
// messages go to it in UTF-16 with WriteConsoleW instead, formatted exactly as Qt formats them.
// Redirected to a file or a pipe, they go there as Qt would send them (the ANSI code page, CR LF),
// but written here: through platform::localText, which escapes what the code page lacks where
// Qt's conversion would put in a look-alike ("ｐｈｏｔｏｓ" as "photos", another folder's name), and
// with each write checked, so that a failed one is kept for consoleWriteError() as on Linux. A
// process that Qt sends to the debugger output (no console window, and QT_FORCE_STDERR_LOGGING
// unset) stays with Qt's own handler.

namespace platform {

namespace {

QtMessageHandler qtHandler = nullptr;

// The first failure is the one worth telling; messages come from the main thread and the worker.
std::atomic<quint32> firstWriteError{0};

void noteWriteError(DWORD error)
{
    quint32 none = 0;
    firstWriteError.compare_exchange_strong(none, error ? quint32(error) : quint32(ERROR_WRITE_FAULT));
}

QMutex progressMutex;  // messages come from the main thread and from the worker
int progressWidth = 0;  // the in-place progress line's length, while it is the last thing written

// Writes `left` units from `at` with `write` (a console's WriteConsoleW, a file's WriteFile), as
// much as it takes: either may take less than the whole at once. False once a write failed: a
// console or a pipe that has gone takes nothing, and the run goes on without it.
template <typename Unit, typename Write>
bool writeWhole(const Unit *at, DWORD left, Write write)
{
    while (left > 0 && firstWriteError.load() == 0) {
        DWORD written = 0;
        if (!write(at, left, &written) || written == 0) {
            noteWriteError(GetLastError());
            return false;
        }
        at += written;
        left -= written;
    }
    return firstWriteError.load() == 0;
}

// Writes `text` to the console, as much as it takes; false once a write failed.
bool writeConsole(HANDLE console, const QString &text)
{
    return writeWhole(text.utf16(), DWORD(text.size()), [console](const ushort *at, DWORD left, DWORD *written) {
        return WriteConsoleW(console, at, left, written, nullptr) != 0;
    });
}

// Writes `bytes` to a redirected standard error, as much as it takes; false once a write failed.
bool writeRedirected(HANDLE output, const QByteArray &bytes)
{
    return writeWhole(bytes.constData(), DWORD(bytes.size()), [output](const char *at, DWORD left, DWORD *written) {
        return WriteFile(output, at, left, written, nullptr) != 0;
    });
}

// Where Qt's own handler would send a message on Windows: standard error when the process has a
// console window or is told to (QT_FORCE_STDERR_LOGGING and the older variables Qt 5 reads),
// the debugger output otherwise. Read once, as Qt does.
bool qtWritesToStandardError()
{
    static const bool toStandardError = qEnvironmentVariableIntValue("QT_FORCE_STDERR_LOGGING")
        || qEnvironmentVariableIntValue("QT_ASSUME_STDERR_HAS_CONSOLE")
        || qEnvironmentVariableIntValue("QT_LOGGING_TO_CONSOLE") || GetConsoleWindow() != nullptr;
    return toStandardError;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Names from outside may hold what a terminal acts on (C1 controls, direction overrides, line
    // separators) and Qt's quoting lets some of it through: it never reaches the console as such.
    const QString text = escapedText(message);
    const bool haveHandle = console != nullptr && console != INVALID_HANDLE_VALUE;
    if (!haveHandle || !GetConsoleMode(console, &mode)) {
        if (!haveHandle || !qtWritesToStandardError()) {
            qtHandler(type, context, text);
            return;
        }
        const QString formatted = qFormatLogMessage(type, context, text);
        if (formatted.isNull())
            return;
        QMutexLocker lock(&progressMutex);
        writeRedirected(console, localText(formatted + QLatin1String("\r\n")));
        return;
    }
    QString line = qFormatLogMessage(type, context, text) + QLatin1Char('\n');
    QMutexLocker lock(&progressMutex);
    if (progressWidth > 0) {
        line.prepend(QLatin1Char('\n'));  // the progress line stays; this goes below it
        progressWidth = 0;
    }
    writeConsole(console, line);
}

}  // namespace

void installConsole()
{
    qtHandler = qInstallMessageHandler(handleMessage);
}

quint32 consoleWriteError()
{
    return firstWriteError.load();
}

ConsoleBatch::ConsoleBatch() = default;

ConsoleBatch::~ConsoleBatch() = default;

void ConsoleBatch::flush()
{
}

void flushConsole()
{
}

void showProgress(const QString &line, bool inPlace, const QString &narrowLine)
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!inPlace || console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        qWarning().noquote() << line;
        return;
    }
    // A line as wide as the console's window wraps, and the next one would be written over its
    // second row only: it is cut to the width, less one column for the cursor.
    QString shown = line;
    int widest = INT_MAX;  // what fits on the console's row now
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (GetConsoleScreenBufferInfo(console, &screen)) {
        const int width = screen.srWindow.Right - screen.srWindow.Left + 1;
        if (width > 1) {
            widest = width - 1;
            if (shown.size() > widest && !narrowLine.isEmpty())
                shown = narrowLine;
            if (shown.size() > widest)
                shown.truncate(widest);
        }
    }
    QMutexLocker lock(&progressMutex);
    QString text = QLatin1Char('\r') + shown;
    // Blanks over what is left of a longer line before it, no further than the row is wide now.
    const int blankTo = std::min(progressWidth, widest);
    if (blankTo > shown.size())
        text += QString(blankTo - shown.size(), QLatin1Char(' '));
    progressWidth = shown.size();
    writeConsole(console, text);
}

bool consoleIsTerminal()
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return console != nullptr && console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode);
}

}  // namespace platform
