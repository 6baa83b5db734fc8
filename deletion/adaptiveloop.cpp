#include "deletion/adaptiveloop.h"

#include "deletion/pacing.h"

#include <QDebug>

namespace {

const qint64 kWindowMs = 100;

// The reading over the window since the last read: false when the disk gives none. The journal's
// commit time is 0 where it cannot be read.
bool readSignals(const AdaptiveActions &actions, PaceSignals *signal, double *busyPercent = nullptr)
{
    platform::DiskReading disk;
    if (!actions.readDisk(&disk))
        return false;
    signal->requestMs = disk.requestMs;
    signal->commitMs = 0;
    if (actions.readJournal && !actions.readJournal(&signal->commitMs))
        signal->commitMs = 0;
    if (busyPercent)
        *busyPercent = disk.busyPercent;
    return true;
}

// One window with nothing deleted, for the quiet baselines; returns its busy percent. The read
// before it closes the window that ran until now, so that the quiet reading covers the quiet
// time alone.
double takeQuietWindow(AdaptivePace *pace, const AdaptiveActions &actions)
{
    platform::DiskReading ignored;
    actions.readDisk(&ignored);
    const qint64 windowMs = pace->quietWindowMs();
    actions.sleep(windowMs);
    PaceSignals quiet;
    double busyPercent = 0;
    if (!readSignals(actions, &quiet, &busyPercent))
        return 0;
    pace->observeQuiet(quiet, busyPercent, windowMs);
    return busyPercent;
}

}  // namespace

void AdaptiveGate::start()
{
    started = true;
    haveSignal = readSignals(actions, &signal);
    if (!haveSignal && pace->rate() < AdaptivePace::Limits().maxRate)
        qWarning().nospace() << "Pace: no disk signal to be had; deleting at " << pace->rate() << " files a second";
    if (haveSignal && pace->quietWindowDue(actions.nowMs()))
        quietBusy = takeQuietWindow(pace, actions);
    windowStart = actions.nowMs();
    lastReport = windowStart;
}

void AdaptiveGate::beforeDeletion(qint64 bytes)
{
    if (!started)
        start();
    const qint64 delay = pace->delayBeforeMs(bytes, actions.nowMs());
    if (delay > 0)
        actions.sleep(delay);
}

void AdaptiveGate::afterDeletion(qint64 elapsedMs)
{
    pace->deletionTook(elapsedMs);
    ++deletedSinceReport;
    const qint64 now = actions.nowMs();
    if (haveSignal && now - windowStart >= kWindowMs) {
        if (readSignals(actions, &signal))
            pace->observe(signal, now - windowStart);
        windowStart = now;
        if (pace->quietWindowDue(now)) {
            quietBusy = takeQuietWindow(pace, actions);
            windowStart = actions.nowMs();
        }
    }
    if (now - lastReport >= 1000) {
        if (!actions.quiet)
            reportPace(now);
        lastReport = now;
        deletedSinceReport = 0;
    }
}

// The "Pace:" line over the time since the last one.
void AdaptiveGate::reportPace(qint64 now) const
{
    // Large files at the lowest rate go slower than one a second: a tenth is shown, not 0.
    const double perSecond = deletedSinceReport * 1000.0 / double(now - lastReport);
    const QString rate = perSecond >= 10 ? QString::number(qRound64(perSecond)) : QString::number(perSecond, 'f', 1);
    QString line = QStringLiteral("Pace: %1 files/s, signal %2 (quiet %3, busy %4%)")
                       .arg(rate)
                       .arg(signal.requestMs)
                       .arg(pace->baseline())
                       .arg(qRound(clampReading(quietBusy)));
    if (actions.readJournal)
        line += QStringLiteral(", journal commit %1 ms (quiet %2)").arg(signal.commitMs).arg(pace->commitBaseline());
    qDebug().noquote() << line;
}

void deleteAdaptively(const FileList &files, AdaptiveGate *gate, const AdaptiveActions &actions)
{
    FileList::Reader reader(files);
    FileList::File file;
    while (reader.next(&file)) {
        const qint64 bytes = actions.fileBytes(file);
        gate->beforeDeletion(bytes);
        const DeletionResult result = actions.deleteFile(file);
        if (result.stop)
            return;
        tellDeletion(actions.report, files, file, result, bytes);
        gate->afterDeletion(result.elapsedMs);
    }
}
