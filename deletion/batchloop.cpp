/*
 * Runs deletions in batches: a disk reading opens a batch and fixes its size and pause, each
 * deletion takes its charge from what is left, and the pause closes it. Calls to beforeDeletion
 * and afterDeletion go in pairs, because the second subtracts the charge set by the first. A
 * caller's own pace can carry a part-filled batch on to its next loop.
 */
#include "deletion/batchloop.h"

#include "deletion/keptwords.h"
#include "deletion/pacing.h"
#include "deletion/runreport.h"

#include <QDebug>

void tellDeletion(const DeletionReport &report, const FileList &files, const FileList::File &file,
                  const DeletionResult &result, qint64 bytes)
{
    if (report)
        report(file, result, bytes);
    else
        reportDeletion(files, file, result);
}

void BatchPace::beforeDeletion(qint64 bytes)
{
    charge = batchPlacesOf(bytes);
    if (open)
        return;
    const double reading = clampReading(actions.takeReading());
    if (!actions.quiet)
        qDebug() << kept::kDiskUsage << shownReading(reading) << "%";
    const PacingStep step = pacingFor(reading);
    left = step.batchSize;
    pauseMs = step.pauseMs;
    open = true;
}

void BatchPace::afterDeletion(qint64 elapsedMs)
{
    if (elapsedMs > kSlowDeletionMs)
        pauseMs = kSlowDeletionMs;
    // The charge may exceed what is left: with 3 left and a charge of 5, left becomes -2 and the
    // batch closes, and the overshoot is not carried into the next one.
    left -= charge;
    if (left <= 0)
        finish();
}

void BatchPace::finish()
{
    if (!open)
        return;
    open = false;
    actions.pause(pauseMs);
}

void deleteInBatches(const FileList &files, const BatchActions &actions, BatchPace *callersPace)
{
    BatchPace ownPace(actions);
    BatchPace &pace = callersPace ? *callersPace : ownPace;
    FileList::Reader reader(files);
    FileList::File file;
    while (reader.next(&file)) {
        const qint64 bytes = actions.fileBytes ? actions.fileBytes(file) : 0;
        pace.beforeDeletion(bytes);
        const DeletionResult result = actions.deleteFile(file);
        // The file was not touched, so it is neither reported nor charged, and no closing pause
        // follows.
        if (result.stop)
            return;
        tellDeletion(actions.report, files, file, result, bytes);
        pace.afterDeletion(result.elapsedMs);
    }
    if (!callersPace)
        pace.finish();
}
