#include "deletion/runreport.h"

#include "platform/console.h"

#include <QDebug>

RunReport::RunReport(qint64 listedFiles, qint64 listedFolders, bool quiet, bool inPlace)
    : quietRun(quiet), inPlace(inPlace), meter(listedFiles, 0, listedFolders)
{
    clock.start();
}

void RunReport::restEntryDone()
{
    ++restDone;
    const qint64 now = clock.elapsed();
    if (restLineMs < 0) {
        restLineMs = now;
        return;
    }
    if (now - restLineMs < ProgressMeter::kEveryMs)
        return;
    const double perSecond = double(restDone - restAtLine) * 1000.0 / double(now - restLineMs);
    platform::showProgress(QStringLiteral("Progress: removing what is left: %1 entries so far, %2 a second")
                               .arg(groupedNumber(restDone), groupedNumber(qRound64(perSecond))),
                           inPlace);
    restLineMs = now;
    restAtLine = restDone;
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
    // A failure says why, whatever else is left out; with --quiet the first kQuietFailures do,
    // and the summary counts the rest (a folder that refuses thousands would flood the console).
    if (!quietRun) {
        reportDeletion(files, file, result);
    } else if (!result.removed && ++failuresShown <= kQuietFailures) {
        reportDeletion(files, file, result);
        if (failuresShown == kQuietFailures)
            qWarning().noquote() << QStringLiteral("More files may fail: with --quiet, the summary counts them, and what stays "
                                                   "is named at the end.");
    }
    const QString line = meter.update(tally.removed + tally.gone + tally.failed, clock.elapsed());
    if (!line.isEmpty())
        platform::showProgress(line, inPlace, meter.narrowLine());
}
