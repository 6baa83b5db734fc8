#include "deletion/filedeleter.h"

#include "deletion/batchloop.h"
#include "deletion/disktimequery.h"
#include "deletion/foldertree.h"
#include "platform/threadpriority.h"

#include <QElapsedTimer>

FileDeleter::FileDeleter(const QStringList &files, FolderTree *tree)
    : QThread(nullptr), files(files), tree(tree)
{
}

void FileDeleter::run()
{
    platform::lowerCurrentThreadToBackground();

    DiskTimeQuery diskTime;
    diskTime.open();

    BatchActions actions;
    actions.takeReading = [&diskTime] { return diskTime.takeReading(); };
    actions.deleteFile = [this](const QString &path) {
        QElapsedTimer timer;
        timer.start();
        const bool removed = tree->removeFile(path);
        return DeletionResult{removed, timer.elapsed()};
    };
    actions.pause = [](unsigned long ms) { QThread::msleep(ms); };
    deleteInBatches(files, actions);
}
