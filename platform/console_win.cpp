#include "platform/console.h"

#include <QString>

#include <windows.h>

// Qt 5 writes its messages in the ANSI code page, which turns 照片.jpg into ??.jpg and shows
// café as another letter on an OEM-code-page console. When standard error is a console the
// messages go to it in UTF-16 with WriteConsoleW instead, formatted exactly as Qt formats them.
// Anything else (redirected to a file or a pipe, or no console at all, where Qt sends them to the
// debugger output) stays with Qt's own handler, one write per message.

namespace platform {

namespace {

QtMessageHandler qtHandler = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        qtHandler(type, context, message);
        return;
    }
    const QString line = qFormatLogMessage(type, context, message) + QLatin1Char('\n');
    DWORD written = 0;
    WriteConsoleW(console, line.utf16(), DWORD(line.size()), &written, nullptr);
}

}  // namespace

void installConsole()
{
    qtHandler = qInstallMessageHandler(handleMessage);
}

ConsoleBatch::ConsoleBatch() = default;

ConsoleBatch::~ConsoleBatch() = default;

void ConsoleBatch::flush()
{
}

}  // namespace platform
