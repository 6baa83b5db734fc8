#ifndef KESTRIN_DELETION_FILEDELETER_H
#define KESTRIN_DELETION_FILEDELETER_H

#include "deletion/adaptiveloop.h"
#include "deletion/batchloop.h"
#include "deletion/filelist.h"

#include <QElapsedTimer>
#include <QThread>

#include <memory>

class DiskTimeQuery;
class FolderTree;
class LeftBehind;
class RunReport;
struct DeletionResult;

namespace platform {
class DiskMeter;
class JournalMeter;
}

// How the worker paces its deletions: by the table of the disk's busy time (the default), or
// adaptively, as fast as the disk's request time stays near its quiet level.
enum class Pace { Table, Adaptive };

// The adaptive pace's files a second where the folder's own disk cannot be measured: the table
// pace's rate on a disk busy 60 to 80 % of its time (20 files, then 100 ms).
constexpr double kCautiousRate = 200;

// The worker thread that deletes the listed files at a pace set by the disks that hold the work
// folder (platform/diskmeter.h), and reports every file on the console. Each file is deleted
// through `tree`, the work folder it was listed in, held open by the caller, never through a link.
// Folders, and files it could not delete, are left to the caller's final removal. It stops
// before the next file once a stop is asked (platform/stoprequest.h) or the work folder is found
// moved away (FolderTree::workFolderMoved). Start it once;
// the caller leaves `tree` alone until the thread has finished, and destroys the worker only after
// that.
class FileDeleter : public QThread
{
    Q_OBJECT

public:
    // `report`, when given, is told of every listed file (the caller's, read once the thread has
    // finished); without one, each file gets its console line.
    FileDeleter(const FileList &files, FolderTree *tree, Pace pace = Pace::Table, RunReport *report = nullptr);
    ~FileDeleter() override;

    // The whole paced deletion, on the calling thread: run() calls it once its priority is
    // lowered; the caller calls it itself when the thread could not be started.
    void deleteAll();

    // The final removal of what is left below the work folder (FolderTree::removeContents), on
    // the calling thread, at the pace the listed files went: everything kestrin deletes is paced,
    // hidden files, links and folders too. Call it once the thread has finished. True when
    // nothing is left below the work folder.
    bool removeTheRest(LeftBehind *leftBehind);

    // True when the thread's deletion stopped because memory ran out.
    bool ranOutOfMemory() const { return outOfMemory; }

protected:
    void run() override;

private:
    DeletionResult deleteOne(const FileList::File &file);
    // Both paces' pause: what the console holds goes out first, a stop cuts it short, and the
    // folder chain is checked again after it (the tree may have changed meanwhile).
    void pause(qint64 ms);
    // One listed file dealt with, and one entry of the final removal, told to the report if any.
    void fileDone(const FileList::File &file, const DeletionResult &result, qint64 bytes);
    void restEntryDone();
    void setUpPace();
    void setUpTablePace();
    void setUpAdaptivePace();
    // The adaptive pace's signals (the meters kept for the run), named on the console, and the
    // limits they allow.
    AdaptivePace::Limits setUpAdaptiveSignals();

    // The pace, set up once by the first deletion and kept for the final removal.
    std::unique_ptr<DiskTimeQuery> diskTime;
    BatchActions tableActions;
    std::unique_ptr<BatchPace> batchPace;
    AdaptiveActions adaptiveActions;
    std::unique_ptr<platform::DiskMeter> meter;
    std::unique_ptr<platform::JournalMeter> journal;  // where the folder's filesystem has one
    std::unique_ptr<AdaptivePace> adaptivePace;
    std::unique_ptr<AdaptiveGate> adaptiveGate;
    QElapsedTimer clock;

    const FileList files;  // shares its storage with the caller's; neither side changes it
    FolderTree *const tree;
    const Pace pace;
    RunReport *const report;
    bool outOfMemory = false;
};

// Lowers the calling thread to background priority (platform/threadpriority.h), with a warning
// when the system refuses.
void yieldToOtherWork();

#endif
