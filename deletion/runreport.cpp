#include "deletion/runreport.h"

#include "platform/console.h"

RunReport::RunReport(qint64 listedFiles, qint64 listedFolders, bool quiet, bool inPlace)
    : quietRun(quiet), inPlace(inPlace), meter(listedFiles, 0, listedFolders)
{
    clock.start();
}

void RunReport::fileDone(const FileList &files, const FileList::File &file, const DeletionResult &result, qint64 bytes)
{
    if (result.removed && result.gone) {
        ++tally.gone;
    } else if (result.removed) {
        ++tally.removed;
        tally.bytes += bytes;
    } else {
        ++tally.failed;
    }
    // A failure says why, whatever else is left out.
    if (!quietRun || !result.removed)
        reportDeletion(files, file, result);
    const QString line = meter.update(tally.removed + tally.gone + tally.failed, clock.elapsed());
    if (!line.isEmpty())
        platform::showProgress(line, inPlace);
}
