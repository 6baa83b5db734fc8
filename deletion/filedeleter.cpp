#include "deletion/filedeleter.h"

#include "deletion/adaptiveloop.h"
#include "deletion/batchloop.h"
#include "deletion/disktimequery.h"
#include "deletion/foldertree.h"
#include "deletion/runreport.h"
#include "platform/console.h"
#include "platform/diskmeter.h"
#include "platform/journalmeter.h"
#include "platform/stoprequest.h"
#include "platform/threadpriority.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <new>

namespace {

void pauseUnlessStopped(qint64 ms)
{
    // In short steps, so that a stop asked during a long pause (4 s after a slow deletion) is
    // taken at once.
    const qint64 kStepMs = 20;
    QElapsedTimer paused;
    paused.start();
    for (qint64 left = ms; left > 0 && !platform::stopRequested(); left = ms - paused.elapsed())
        QThread::msleep(static_cast<unsigned long>(std::min(left, kStepMs)));
}

}  // namespace

void yieldToOtherWork()
{
    if (!platform::lowerCurrentThreadToBackground())
        qWarning() << "Could not lower this thread to background priority; it goes on at the priority it has.";
}

FileDeleter::FileDeleter(const FileList &files, FolderTree *tree, Pace pace, RunReport *report)
    : QThread(nullptr), files(files), tree(tree), pace(pace), report(report)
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
    // A stop asked from outside is taken between two files: the one in hand is finished.
    if (platform::stopRequested())
        return DeletionResult{false, 0, 0, false, true};
    QElapsedTimer timer;
    timer.start();
    quint32 error = 0;
    const FolderTree::Outcome outcome = tree->removeFile(file, &error);
    const qint64 elapsed = timer.elapsed();
    switch (outcome) {
    case FolderTree::Outcome::Removed:
        return DeletionResult{true, elapsed, 0};
    case FolderTree::Outcome::Gone:
        return DeletionResult{true, elapsed, 0, true};
    case FolderTree::Outcome::WorkFolderMoved:
        return DeletionResult{false, elapsed, 0, false, true};
    case FolderTree::Outcome::Failed:
        break;
    }
    return DeletionResult{false, elapsed, error};
}

FileDeleter::~FileDeleter() = default;

void FileDeleter::pause(qint64 ms)
{
    platform::flushConsole();
    pauseUnlessStopped(ms);
    tree->recheckSoon();
}

void FileDeleter::fileDone(const FileList::File &file, const DeletionResult &result, qint64 bytes)
{
    report->fileDone(files, file, result, bytes);
}

void FileDeleter::restEntryDone()
{
    if (report)
        report->restEntryDone();
}

// The meter and the pace, named on the console once; the worker's deletion and the final removal
// go through the same pace, and its lines go out a batch or a pause at a time.
void FileDeleter::setUpPace()
{
    if (batchPace || adaptiveGate)
        return;
    if (pace == Pace::Table)
        setUpTablePace();
    else
        setUpAdaptivePace();
}

void FileDeleter::setUpTablePace()
{
    diskTime = std::make_unique<DiskTimeQuery>(tree->rootFolder());
    BatchActions actions;
    DiskTimeQuery *query = diskTime.get();
    actions.takeReading = [query] { return query->takeReading(); };
    actions.deleteFile = [this](const FileList::File &file) { return deleteOne(file); };
    // The size, read before the file goes: what freeing it costs, and the summary's bytes.
    actions.fileBytes = [this](const FileList::File &file) { return tree->enterAndMeasure(file); };
    if (report) {
        actions.report = [this](const FileList::File &file, const DeletionResult &result, qint64 bytes) {
            fileDone(file, result, bytes);
        };
        actions.quiet = report->quiet();
    }
    actions.pause = [this](unsigned long ms) { pause(qint64(ms)); };
    tableActions = actions;
    batchPace = std::make_unique<BatchPace>(actions);
}

AdaptivePace::Limits FileDeleter::setUpAdaptiveSignals()
{
    AdaptivePace::Limits limits;
    // A filesystem held in memory has no disk for anyone to wait on: the deletion only yields
    // the processor (it runs at the lowest priority), with no pause and no disk read.
    const QString inMemory = platform::memoryFilesystem(tree->rootFolder());
    if (!inMemory.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Pace: adaptive; no disk: the folder's filesystem is held in memory (%1), so "
                                             "nothing waits on its deletions; no pauses")
                                  .arg(inMemory);
        limits.minRate = limits.startRate = limits.maxRate;
        return limits;
    }
    meter = std::make_unique<platform::DiskMeter>(tree->rootFolder());
    // A disk that stands in for the folder's own says nothing about who waits for the folder's:
    // without a signal of its own the pace is a steady, cautious one.
    if (!meter->measures() || meter->names().standIn) {
        meter.reset();
        qDebug().noquote() << "Pace: adaptive; signal: none (the disk under the folder cannot be measured: it has no "
                              "disk of its own, as on tmpfs, NFS or overlay, or no disk was found)";
        limits.minRate = limits.maxRate = limits.startRate = kCautiousRate;
        return limits;
    }
    journal = std::make_unique<platform::JournalMeter>(tree->rootFolder());
    QString signalNames = meter->names().requestTime;
    if (journal->measures())
        signalNames += QStringLiteral(", ") + journal->name();
    qDebug().noquote() << "Pace: adaptive; signal:" << signalNames;
    return limits;
}

void FileDeleter::setUpAdaptivePace()
{
    adaptivePace = std::make_unique<AdaptivePace>(setUpAdaptiveSignals());
    clock.start();
    AdaptiveActions actions;
    actions.nowMs = [this] { return clock.elapsed(); };
    actions.sleep = [this](qint64 ms) { pause(ms); };
    actions.fileBytes = [this](const FileList::File &file) { return tree->enterAndMeasure(file); };
    actions.deleteFile = [this](const FileList::File &file) { return deleteOne(file); };
    if (report) {
        actions.report = [this](const FileList::File &file, const DeletionResult &result, qint64 bytes) {
            fileDone(file, result, bytes);
        };
        actions.quiet = report->quiet();
    }
    // Only the folder's own disk is read (none on a filesystem held in memory or without a disk).
    platform::DiskMeter *disks = meter.get();
    actions.readDisk = [disks](platform::DiskReading *reading) {
        QVector<platform::MeterFailure> failures;
        return disks && disks->read(reading, &failures);
    };
    if (journal && journal->measures()) {
        const platform::JournalMeter *commits = journal.get();
        actions.readJournal = [commits](platform::JournalCommits *read) { return commits->read(read); };
    }
    adaptiveActions = actions;
    adaptiveGate = std::make_unique<AdaptiveGate>(adaptivePace.get(), actions);
}

void FileDeleter::deleteAll()
{
    setUpPace();
    // The lines of a batch go out together, before its pause, instead of one write each.
    platform::ConsoleBatch console;
    if (pace == Pace::Adaptive)
        deleteAdaptively(files, adaptiveGate.get(), adaptiveActions);
    else
        deleteInBatches(files, tableActions, batchPace.get());
}

bool FileDeleter::removeTheRest(LeftBehind *leftBehind)
{
    setUpPace();
    platform::ConsoleBatch console;
    RemovalPace removal;
    if (pace == Pace::Adaptive) {
        AdaptiveGate *gate = adaptiveGate.get();
        removal.before = [gate](qint64 bytes) { gate->beforeDeletion(bytes); };
        removal.after = [this, gate](qint64 elapsedMs) {
            gate->afterDeletion(elapsedMs);
            restEntryDone();
        };
    } else {
        BatchPace *batches = batchPace.get();
        removal.before = [batches](qint64 bytes) { batches->beforeDeletion(bytes); };
        removal.after = [this, batches](qint64 elapsedMs) {
            batches->afterDeletion(elapsedMs);
            restEntryDone();
        };
    }
    const bool complete = tree->removeContents(leftBehind, &removal);
    if (batchPace && !tree->removalStopped())
        batchPace->finish();
    return complete;
}
