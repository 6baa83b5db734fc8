#include "deletion/filedeleter.h"

#include "deletion/batchloop.h"
#include "deletion/disktimequery.h"
#include "platform/threadpriority.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

DeletionResult deleteTimed(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    const bool removed = QFile::remove(path);
    return {removed, timer.elapsed()};
}

}  // namespace

FileDeleter::FileDeleter(const QStringList &files)
    : QThread(nullptr), files(files)
{
}

void FileDeleter::run()
{
    platform::lowerCurrentThreadToBackground();

    DiskTimeQuery diskTime;
    diskTime.open();

    BatchActions actions;
    actions.takeReading = [&diskTime] { return diskTime.takeReading(); };
    actions.deleteFile = deleteTimed;
    actions.pause = [](unsigned long ms) { QThread::msleep(ms); };
    deleteInBatches(files, actions);
}
