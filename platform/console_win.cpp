#include "platform/console.h"

#include "platform/escapedtext.h"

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
// Anything else (redirected to a file or a pipe, or no console at all, where Qt sends them to the
// debugger output) stays with Qt's own handler, one write per message.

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

// Writes `text` to the console, as much as it takes; false once a write failed.
bool writeConsole(HANDLE console, const QString &text)
{
    // A console may take less than the whole text at once; a console that has gone (its window
    // closed, a detached session) takes nothing, and the run goes on without it.
    const ushort *at = text.utf16();
    DWORD left = DWORD(text.size());
    while (left > 0 && firstWriteError.load() == 0) {
        DWORD written = 0;
        if (!WriteConsoleW(console, at, left, &written, nullptr) || written == 0) {
            noteWriteError(GetLastError());
            return false;
        }
        at += written;
        left -= written;
    }
    return firstWriteError.load() == 0;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Names from outside may hold what a terminal acts on (C1 controls, direction overrides, line
    // separators) and Qt's quoting lets some of it through: it never reaches the console as such.
    const QString text = escapedText(message);
    if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        qtHandler(type, context, text);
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
