#include "deletion/batchloop.h"

#include "deletion/pacing.h"
#include "platform/folderhandle.h"

#include <QDebug>

#include <algorithm>

QString failureReason(quint32 error)
{
    return error ? platform::errorText(error) : QStringLiteral("its folder is no longer the one that was listed");
}

void reportDeletion(const FileList &files, const FileList::File &file, const DeletionResult &result)
{
    // The path is put together for the console line only.
    const QString path = files.displayPath(file.folder, file.name);
    if (result.removed && result.gone)
        qDebug() << "[Deleted]:" << path << " " << result.elapsedMs << " ms" << "(already gone)";
    else if (result.removed)
        qDebug() << "[Deleted]:" << path << " " << result.elapsedMs << " ms";
    else
        qWarning() << "[Failed] to delete:" << path << " " << result.elapsedMs << " ms"
                   << qUtf8Printable(QStringLiteral("(%1)").arg(failureReason(result.error)));
}

void deleteInBatches(const FileList &files, const BatchActions &actions)
{
    const qint64 total = files.size();
    qint64 done = 0;
    FileList::Reader reader(files);
    while (done < total) {
        const double reading = clampReading(actions.takeReading());
        qDebug() << "Disk usage:" << reading << "%";

        const PacingStep step = pacingFor(reading);
        unsigned long pause = step.pauseMs;
        const int count = int(std::min(qint64(step.batchSize), total - done));
        for (int i = 0; i < count; ++i) {
            FileList::File file;
            if (!reader.next(&file))
                break;
            const DeletionResult result = actions.deleteFile(file);
            if (result.stop)
                return;
            reportDeletion(files, file, result);
            if (result.elapsedMs > kSlowDeletionMs)
                pause = kSlowDeletionMs;
        }

        done += count;
        actions.pause(pause);
    }
}
