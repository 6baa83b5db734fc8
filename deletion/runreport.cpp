/*
 * Counts how each deletion ended, prints its console line and drives the progress display.
 * fileDone() sorts a result into the tally, has reportDeletion() print it and passes the new sum
 * to the meter. restEntryDone() keeps separate counters and works out its own rate, as that stage
 * has no total to measure against. Both read the same clock.
 */
#include "deletion/runreport.h"

#include "deletion/keptwords.h"
#include "platform/console.h"
#include "platform/escapedtext.h"
#include "platform/folderhandle.h"

#include <QDebug>

QString failureReason(quint32 error)
{
    return error ? platform::errorText(error) : QStringLiteral("its folder is no longer the one that was listed");
}

void reportDeletion(const FileList &files, const FileList::File &file, const DeletionResult &result)
{
    // The path is put together for the console line only.
    const QString path = files.displayPath(file.folder, file.name);
    // A file that was already gone has `removed` set as well, so this case must be tested before
    // the plain deletion.
    if (result.removed && result.gone)
        qDebug() << kept::kGone << platform::quoted(path) << " " << result.elapsedMs << " ms" << "(not there any more: removed or moved by someone else)";
    else if (result.removed)
        qDebug() << kept::kDeleted << platform::quoted(path) << " " << result.elapsedMs << " ms";
    else
        qWarning() << kept::kFailed << platform::quoted(path) << " " << result.elapsedMs << " ms"
                   << qUtf8Printable(QStringLiteral("(%1)").arg(failureReason(result.error)));
}

RunReport::RunReport(qint64 listedFiles, qint64 listedFolders, bool quiet, bool inPlace)
    : quietRun(quiet), inPlace(inPlace), meter(listedFiles, 0, listedFolders)
{
    // The meter was given 0 as its start, which matches elapsed() counting from here.
    clock.start();
}

void RunReport::restEntryDone()
{
    ++restDone;
    const qint64 now = clock.elapsed();
    // The first entry only starts the timing, so time spent on the listed files does not lower the
    // first rate.
    if (restLineMs < 0) {
        restLineMs = now;
        return;
    }
    if (now - restLineMs < ProgressMeter::kEveryMs)
        return;
    // The rate covers the time since the last line, at least kEveryMs, so the divisor is never 0:
    // 5000 entries in 10000 ms give 500.
    const double perSecond = double(restDone - restAtLine) * 1000.0 / double(now - restLineMs);
    platform::showProgress(QStringLiteral("Progress: removing what is left: %1 entries so far, %2 a second")
                               .arg(groupedNumber(restDone), groupedNumber(qRound64(perSecond))),
                           inPlace);
    restLineMs = now;
    restAtLine = restDone;
}

void RunReport::fileDone(const FileList &files, const FileList::File &file, const DeletionResult &result, qint64 bytes)
{
    // The three cases exclude each other, so their sum is the number of files dealt with. Only a
    // file deleted here adds its bytes.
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
        // The counter moves only for failures under --quiet, and passes this value once: the 20th
        // failure prints its line and this notice, the 21st nothing.
        if (failuresShown == kQuietFailures)
            qWarning().noquote() << QStringLiteral("More files may fail: with --quiet, the summary counts them, and what stays "
                                                   "is named at the end.");
    }
    // Failed files count as done too, so the share can reach 100 % despite them.
    const QString line = meter.update(tally.removed + tally.gone + tally.failed, clock.elapsed());
    if (!line.isEmpty())
        platform::showProgress(line, inPlace, meter.narrowLine());
}
