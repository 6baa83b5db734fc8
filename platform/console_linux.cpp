#include "platform/console.h"

#include "platform/escapedtext.h"
#include "platform/stoprequest.h"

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
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const int kMostCollected = 64 * 1024;

QMutex mutex;  // messages come from the main thread and from the worker
QByteArray collected;
int batches = 0;
quint32 firstWriteError = 0;
int progressWidth = 0;  // the in-place progress line's length, while it is the last thing written
// Where the console's text goes: standard error, or, for a terminal, the same terminal opened
// again without blocking (a file description of kestrin's own, so that the shell's is left as it
// is): a terminal nobody reads (a hung session) says "later" instead of holding a write for good.
int consoleFd = STDERR_FILENO;

// The most one write hands a console that blocks: a pipe with room takes PIPE_BUF whole, a file
// takes all; a terminal that could not be opened again takes little at a time (poll says it has
// room with a single place free).
size_t mostAWrite = 64;

// How long a console that takes nothing (a pipe whose reader pauses) is waited for before its
// output is given up: long enough for any reader that is still reading, short enough that a
// reader that hung never holds the run for long.
const int kSlowReaderMs = 30 * 1000;

// How long a stop asked from outside still waits for a console that takes nothing: the stop's own
// words are in the log, and a stop must not wait on a reader that has stopped reading.
const int kStoppingReaderMs = 2 * 1000;

// Waits until standard error takes more: up to kSlowReaderMs, or kStoppingReaderMs once a stop was
// asked. A pipe's reader may be behind, which is no failure; one that has stopped reading would
// otherwise hold every later line, the run's end and its stop with it. False when it still takes
// nothing; true at once for a descriptor that has room, and for one whose write will say why not.
bool waitForReader()
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const qint64 bound = stopRequested() ? kStoppingReaderMs : kSlowReaderMs;
        const qint64 left = bound - waited.elapsed();
        if (left <= 0)
            return false;
        pollfd console{consoleFd, POLLOUT, 0};
        // In slices, so that a stop asked meanwhile shortens the wait.
        const int ready = ::poll(&console, 1, int(std::min<qint64>(left, 100)));
        if (ready > 0)
            return (console.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0;
        if (ready < 0 && errno != EINTR)
            return true;  // the write that follows says what is wrong
    }
}

// Straight to the descriptor, so that a failed write is seen (and not left in stdio's buffer to
// be tried again with every later line). Each write waits until the console has room, and takes
// no more than it then has room for (mostAWrite): a blocking write into a full pipe or terminal
// would wait as long as its reader does, past any stop.
void writeOutLocked()
{
    const char *data = collected.constData();
    size_t left = size_t(collected.size());
    QElapsedTimer stalled;  // since the console last took something, while it says "later"
    while (left > 0 && firstWriteError == 0) {
        if (!waitForReader() || (stalled.isValid() && stalled.elapsed() > kSlowReaderMs)) {
            firstWriteError = quint32(EAGAIN);
            break;
        }
        const ssize_t written = ::write(consoleFd, data, std::min(left, mostAWrite));
        if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!stalled.isValid())
                stalled.start();
            continue;
        }
        stalled.invalidate();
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
    struct stat output;
    if (::isatty(STDERR_FILENO)) {
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", STDERR_FILENO);
        const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0 && ::isatty(own)) {
            consoleFd = own;
            mostAWrite = size_t(kMostCollected);
        } else if (own >= 0) {
            ::close(own);
        }
    } else if (::fstat(STDERR_FILENO, &output) == 0) {
        if (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode))
            mostAWrite = PIPE_BUF;
        else
            mostAWrite = size_t(kMostCollected);  // a file or a device such as /dev/null
    }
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
