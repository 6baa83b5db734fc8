#include "platform/console.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <cstdio>

namespace platform {

namespace {

const int kMostCollected = 64 * 1024;

QMutex mutex;  // messages come from the main thread and from the worker
QByteArray collected;
int batches = 0;

void writeOutLocked()
{
    if (collected.isEmpty())
        return;
    std::fwrite(collected.constData(), 1, size_t(collected.size()), stderr);
    std::fflush(stderr);
    collected.clear();
}

// As Qt's own handler does on Linux: the formatted message in the local encoding, a line end.
void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString formatted = qFormatLogMessage(type, context, message);
    QMutexLocker lock(&mutex);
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
    qInstallMessageHandler(handleMessage);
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
    QMutexLocker lock(&mutex);
    writeOutLocked();
}

}  // namespace platform
