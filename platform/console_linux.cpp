#include "platform/console.h"

#include "platform/escapedtext.h"

#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

const int kMostCollected = 64 * 1024;

QMutex mutex;  // messages come from the main thread and from the worker
QByteArray collected;
int batches = 0;
quint32 firstWriteError = 0;
int progressWidth = 0;  // the in-place progress line's length, while it is the last thing written

// How long a console that takes nothing (a pipe whose reader pauses) is waited for before its
// output is given up: long enough for any reader that is still reading, short enough that a
// reader that hung never holds the run for long.
const int kSlowReaderMs = 30 * 1000;

// Waits until standard error takes more, for up to kSlowReaderMs: a descriptor in non-blocking
// mode (a pipe another process made so) says EAGAIN while its reader is behind, which is no
// failure. False when it still takes nothing.
bool waitForReader()
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const qint64 left = kSlowReaderMs - waited.elapsed();
        if (left <= 0)
            return false;
        pollfd console{STDERR_FILENO, POLLOUT, 0};
        const int ready = ::poll(&console, 1, int(left));
        if (ready > 0)
            return (console.revents & POLLOUT) != 0 || (console.revents & (POLLERR | POLLHUP)) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Straight to the descriptor, so that a failed write is seen (and not left in stdio's buffer to
// be tried again with every later line).
void writeOutLocked()
{
    const char *data = collected.constData();
    size_t left = size_t(collected.size());
    while (left > 0 && firstWriteError == 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        // A reader that is behind: wait for it (the write after says whether the wait was
        // enough, and a reader that is gone says so then).
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForReader())
            continue;
        if (written <= 0) {
            firstWriteError = written < 0 ? quint32(errno) : quint32(EIO);
            break;
        }
        data += written;
        left -= size_t(written);
    }
    collected.clear();
}

// As Qt's own handler does on Linux: the formatted message in the local encoding, a line end.
void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Names from outside may hold what a terminal acts on (C1 controls, direction overrides, line
    // separators) and Qt's quoting lets some of it through: it never reaches the console as such.
    const QString formatted = qFormatLogMessage(type, context, escapedText(message));
    QMutexLocker lock(&mutex);
    if (progressWidth > 0) {
        collected += '\n';  // the progress line stays; this goes below it
        progressWidth = 0;
    }
    if (!formatted.isNull()) {
        collected += formatted.toLocal8Bit();
        collected += '\n';
    }
    if (batches == 0 || type != QtDebugMsg || collected.size() >= kMostCollected)
        writeOutLocked();
}

}  // namespace

void installConsole()
{
    // A console piped into a reader that has gone (kestrin DIR 2>&1 | head -1) must not end the
    // run halfway, with the folder moved and full: the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    qInstallMessageHandler(handleMessage);
}

quint32 consoleWriteError()
{
    QMutexLocker lock(&mutex);
    return firstWriteError;
}

ConsoleBatch::ConsoleBatch()
{
    QMutexLocker lock(&mutex);
    ++batches;
}

ConsoleBatch::~ConsoleBatch()
{
    QMutexLocker lock(&mutex);
    --batches;
    writeOutLocked();
}

void ConsoleBatch::flush()
{
    flushConsole();
}

void flushConsole()
{
    QMutexLocker lock(&mutex);
    writeOutLocked();
}

void showProgress(const QString &line, bool inPlace, const QString &narrowLine)
{
    if (!inPlace) {
        qWarning().noquote() << line;
        return;
    }
    // A line wider than the terminal wraps, and the next one would be written over its second row
    // only: it is cut to the terminal's width, less one column for the cursor.
    QString shown = line;
    int widest = INT_MAX;  // what fits on the terminal's row now
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
        widest = size.ws_col - 1;
        if (shown.size() > widest && !narrowLine.isEmpty())
            shown = narrowLine;
        if (shown.size() > widest)
            shown.truncate(widest);
    }
    const QByteArray bytes = shown.toLocal8Bit();
    QMutexLocker lock(&mutex);
    collected += '\r';
    collected += bytes;
    // Blanks over what is left of a longer line before it, no further than the row is wide now
    // (a terminal made narrower would wrap them).
    const int blankTo = std::min(progressWidth, widest);
    if (blankTo > bytes.size())
        collected += QByteArray(blankTo - bytes.size(), ' ');
    progressWidth = int(bytes.size());
    writeOutLocked();
}

bool consoleIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace platform
