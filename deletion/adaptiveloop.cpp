#include "deletion/adaptiveloop.h"

#include <QDebug>

namespace {

const qint64 kWindowMs = 100;

// One window with nothing deleted, for the quiet baseline. The read before it closes the window
// that ran until now, so that the quiet reading covers the quiet time alone.
void takeQuietWindow(AdaptivePace *pace, const AdaptiveActions &actions)
{
    double ignored = 0;
    actions.readSignal(&ignored);
    actions.sleep(kWindowMs);
    double quiet = 0;
    if (actions.readSignal(&quiet))
        pace->observeQuiet(quiet);
}

}  // namespace

void deleteAdaptively(const FileList &files, AdaptivePace *pace, const AdaptiveActions &actions)
{
    FileList::Reader reader(files);
    FileList::File file;
    double signal = 0;
    bool haveSignal = !files.isEmpty() && actions.readSignal(&signal);
    if (!files.isEmpty() && !haveSignal)
        qWarning().nospace() << "Pace: no disk signal to be had; deleting at " << pace->rate() << " files a second";
    if (haveSignal && pace->quietWindowDue(actions.nowMs()))
        takeQuietWindow(pace, actions);

    qint64 windowStart = actions.nowMs();
    qint64 lastReport = windowStart;
    qint64 deletedSinceReport = 0;
    while (reader.next(&file)) {
        const qint64 delay = pace->delayBeforeMs(actions.fileBytes(file), actions.nowMs());
        if (delay > 0)
            actions.sleep(delay);

        const DeletionResult result = actions.deleteFile(file);
        reportDeletion(files, file, result);
        pace->deletionTook(result.elapsedMs);
        ++deletedSinceReport;

        const qint64 now = actions.nowMs();
        if (haveSignal && now - windowStart >= kWindowMs) {
            if (actions.readSignal(&signal))
                pace->observe(signal, now - windowStart);
            windowStart = now;
            if (pace->quietWindowDue(now)) {
                takeQuietWindow(pace, actions);
                windowStart = actions.nowMs();
            }
        }
        if (now - lastReport >= 1000) {
            qDebug().nospace().noquote() << "Pace: " << qRound64(deletedSinceReport * 1000.0 / double(now - lastReport))
                                         << " files/s, signal " << signal << " (quiet " << pace->baseline() << ")";
            lastReport = now;
            deletedSinceReport = 0;
        }
    }
}
