#include "deletion/batchloop.h"

#include "deletion/pacing.h"

#include <QDebug>

#include <algorithm>

void deleteInBatches(const QStringList &files, const BatchActions &actions)
{
    const int total = files.size();
    int done = 0;
    while (done < total) {
        const double reading = clampReading(actions.takeReading());
        qDebug() << "Disk usage:" << reading << "%";

        const PacingStep step = pacingFor(reading);
        unsigned long pause = step.pauseMs;
        const int count = std::min(step.batchSize, total - done);
        for (int i = 0; i < count; ++i) {
            const QString &path = files.at(done + i);
            const DeletionResult result = actions.deleteFile(path);
            if (result.removed)
                qDebug() << "[Deleted]:" << path << " " << result.elapsedMs << " ms";
            else
                qWarning() << "[Failed] to delete:" << path << " " << result.elapsedMs << " ms";
            if (result.elapsedMs > kSlowDeletionMs)
                pause = kSlowDeletionMs;
        }

        done += count;
        actions.pause(pause);
    }
}
