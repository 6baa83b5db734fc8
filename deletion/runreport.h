#ifndef KESTRIN_DELETION_RUNREPORT_H
#define KESTRIN_DELETION_RUNREPORT_H

#include "deletion/batchloop.h"
#include "deletion/filelist.h"
#include "deletion/progress.h"

#include <QElapsedTimer>

// What the worker tells a person while it deletes the listed files: the line per file (not
// with --quiet; a failure's line always), and the progress line at most every 10 s. It counts
// what it is told, for the closing summary. The worker calls it; the caller reads the counts
// once the worker has finished.
class RunReport
{
public:
    struct Counts {
        qint64 removed = 0;  // files deleted
        qint64 bytes = 0;    // what they took on disk
        qint64 gone = 0;     // not there any more when their turn came
        qint64 failed = 0;
    };

    // `inPlace`: the progress line updates in place (a terminal, with --quiet). The time left
    // counts the `listedFolders` too, which go once the files are done.
    RunReport(qint64 listedFiles, qint64 listedFolders, bool quiet, bool inPlace);

    // One listed file dealt with, `bytes` its size on disk before (0 when not known).
    void fileDone(const FileList &files, const FileList::File &file, const DeletionResult &result, qint64 bytes);

    // One entry of the final removal (a hidden file, a link, a folder) dealt with: a progress line
    // at most every 10 s, with how many went so far (how many are left is not known).
    void restEntryDone();

    bool quiet() const { return quietRun; }
    const Counts &counts() const { return tally; }

private:
    const bool quietRun;
    const bool inPlace;
    QElapsedTimer clock;
    ProgressMeter meter;
    Counts tally;
    static constexpr int kQuietFailures = 20;
    int failuresShown = 0;
    qint64 restDone = 0;
    qint64 restAtLine = 0;
    qint64 restLineMs = -1;
};

// Why a deletion failed, for its console line: the system's reason, or that a folder on its way
// is no longer the one that was listed.
QString failureReason(quint32 error);

// The console line of one deletion: "[Deleted]:" with its path and time, "[Gone]:" for one that
// was not there any more (someone else removed or moved it, or its folder, first), or the
// "[Failed] to delete:" warning with its reason.
void reportDeletion(const FileList &files, const FileList::File &file, const DeletionResult &result);

#endif
