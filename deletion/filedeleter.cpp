#include "deletion/filedeleter.h"

#include "deletion/batchloop.h"
#include "deletion/disktimequery.h"
#include "deletion/foldertree.h"
#include "platform/console.h"
#include "platform/threadpriority.h"

#include <QElapsedTimer>

FileDeleter::FileDeleter(const FileList &files, FolderTree *tree)
    : QThread(nullptr), files(files), tree(tree)
{
}

void FileDeleter::run()
{
    platform::lowerCurrentThreadToBackground();

    DiskTimeQuery diskTime;
    diskTime.open();
    // The lines of a batch go out together, before its pause, instead of one write each.
    platform::ConsoleBatch console;

    BatchActions actions;
    actions.takeReading = [&diskTime] { return diskTime.takeReading(); };
    actions.deleteFile = [this](const FileList::File &file) {
        QElapsedTimer timer;
        timer.start();
        const bool removed = tree->removeFile(file);
        return DeletionResult{removed, timer.elapsed()};
    };
    actions.pause = [&console](unsigned long ms) {
        console.flush();
        QThread::msleep(ms);
    };
    deleteInBatches(files, actions);
}
