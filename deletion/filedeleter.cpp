#include "deletion/filedeleter.h"

#include "deletion/batchloop.h"
#include "deletion/disktimequery.h"
#include "deletion/foldertree.h"
#include "platform/console.h"
#include "platform/threadpriority.h"

#include <QDebug>
#include <QElapsedTimer>

void yieldToOtherWork()
{
    if (!platform::lowerCurrentThreadToBackground())
        qWarning() << "Could not lower this thread to background priority; it goes on at the priority it has.";
}

FileDeleter::FileDeleter(const FileList &files, FolderTree *tree)
    : QThread(nullptr), files(files), tree(tree)
{
}

void FileDeleter::run()
{
    // The starter lowers this thread's priority just after starting it; entering the system's
    // background mode after that keeps the two from undoing each other.
    for (int waited = 0; priority() != QThread::LowestPriority && waited < 1000; ++waited)
        QThread::msleep(1);
    yieldToOtherWork();
    deleteAll();
}

void FileDeleter::deleteAll()
{
    DiskTimeQuery diskTime;
    diskTime.open(tree->rootFolder());
    // The lines of a batch go out together, before its pause, instead of one write each.
    platform::ConsoleBatch console;

    BatchActions actions;
    actions.takeReading = [&diskTime] { return diskTime.takeReading(); };
    actions.deleteFile = [this](const FileList::File &file) {
        QElapsedTimer timer;
        timer.start();
        quint32 error = 0;
        const bool removed = tree->removeFile(file, &error);
        return DeletionResult{removed, timer.elapsed(), error};
    };
    actions.pause = [&console](unsigned long ms) {
        console.flush();
        QThread::msleep(ms);
    };
    deleteInBatches(files, actions);
}
