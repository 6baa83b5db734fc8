#include "deletion/filedeleter.h"

#include "deletion/adaptiveloop.h"
#include "deletion/batchloop.h"
#include "deletion/disktimequery.h"
#include "deletion/foldertree.h"
#include "platform/console.h"
#include "platform/diskmeter.h"
#include "platform/threadpriority.h"

#include <QDebug>
#include <QElapsedTimer>

#include <new>

void yieldToOtherWork()
{
    if (!platform::lowerCurrentThreadToBackground())
        qWarning() << "Could not lower this thread to background priority; it goes on at the priority it has.";
}

FileDeleter::FileDeleter(const FileList &files, FolderTree *tree, Pace pace)
    : QThread(nullptr), files(files), tree(tree), pace(pace)
{
}

void FileDeleter::run()
{
    // Started at the lowest priority Qt sets; this adds the system's background mode (on Linux
    // nice 19 and the idle I/O class), which Qt's priorities do not reach.
    yieldToOtherWork();
    // An exception must not leave the thread (Qt would end the process); the caller is told.
    try {
        deleteAll();
    } catch (const std::bad_alloc &) {
        outOfMemory = true;
    }
}

DeletionResult FileDeleter::deleteOne(const FileList::File &file)
{
    QElapsedTimer timer;
    timer.start();
    quint32 error = 0;
    const bool removed = tree->removeFile(file, &error);
    return DeletionResult{removed, timer.elapsed(), error};
}

void FileDeleter::deleteAll()
{
    if (pace == Pace::Adaptive) {
        deleteAtAdaptivePace();
        return;
    }
    DiskTimeQuery diskTime(tree->rootFolder());
    // The lines of a batch go out together, before its pause, instead of one write each.
    platform::ConsoleBatch console;

    BatchActions actions;
    actions.takeReading = [&diskTime] { return diskTime.takeReading(); };
    actions.deleteFile = [this](const FileList::File &file) { return deleteOne(file); };
    actions.pause = [&console](unsigned long ms) {
        console.flush();
        QThread::msleep(ms);
    };
    deleteInBatches(files, actions);
}

void FileDeleter::deleteAtAdaptivePace()
{
    platform::DiskMeter meter(tree->rootFolder());
    qDebug().noquote() << "Pace: adaptive; signal:" << (meter.measures() ? meter.names().requestTime : QStringLiteral("none"));
    AdaptivePace pace{AdaptivePace::Limits()};
    platform::ConsoleBatch console;
    QElapsedTimer clock;
    clock.start();

    AdaptiveActions actions;
    actions.nowMs = [&clock] { return clock.elapsed(); };
    actions.sleep = [&console](qint64 ms) {
        console.flush();
        QThread::msleep(static_cast<unsigned long>(ms));
    };
    actions.fileBytes = [this](const FileList::File &file) { return tree->fileBytes(file); };
    actions.deleteFile = [this](const FileList::File &file) { return deleteOne(file); };
    actions.readDisk = [&meter](platform::DiskReading *reading) {
        QVector<platform::MeterFailure> failures;
        return meter.read(reading, &failures);
    };
    deleteAdaptively(files, &pace, actions);
}
