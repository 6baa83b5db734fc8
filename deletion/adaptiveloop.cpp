#include "deletion/adaptiveloop.h"

#include "deletion/pacing.h"

#include <QDebug>

namespace {

const qint64 kWindowMs = 100;
// The "Pace:" line comes as a batch begins, once this long has passed since the last one, so
// that each line gives whole batches; within a batch that has run this long already (one longer
// than a pause, or no pauses at all), once a second.
const qint64 kLongBatchMs = 500;

// A reading as the "Pace:" line gives it: three significant digits (0.0960037 is 0.096).
QString shown(double value)
{
    return QString::number(value, 'g', 3);
}

}  // namespace

bool AdaptiveGate::readSignals(PaceSignals *signal, double *busyPercent)
{
    platform::DiskReading disk;
    if (!actions.readDisk(&disk))
        return false;
    signal->requestMs = disk.requestMs;
    signal->commitMs = 0;
    platform::JournalCommits commits;
    if (actions.readJournal && actions.readJournal(&commits)) {
        // The commits that ended in this window, not the kernel's running average, which still
        // carries the windows before: a quiet window right after deletions would read them.
        if (journalRead)
            signal->commitMs = platform::commitsMeanMs(lastJournal, commits);
        lastJournal = commits;
        journalRead = true;
    } else {
        // The next reading spans more than one window: it only starts the count again.
        journalRead = false;
    }
    if (busyPercent)
        *busyPercent = disk.busyPercent;
    return true;
}

void AdaptiveGate::takeQuietWindowIfDue()
{
    // The windows that check for nobody else on the disk come one after another, as one span
    // without deletions (the pace asks for the next at once): spaced a second apart, they missed a
    // foreground that syncs once a second (or every two or three) at one phase every time, and
    // the deletion went at full speed beside it. A stop ends the span.
    for (int taken = 0; taken <= pace->settings().emptyQuietWindowsForAlone; ++taken) {
        if (!pace->quietWindowDue(actions.nowMs()))
            break;
        const qint64 windowMs = pace->quietWindowMs();
        const qint64 start = actions.nowMs();
        quietBusy = takeQuietWindow(windowMs);
        windowStart = actions.nowMs();
        deletedInLastWindow = false;
        if (windowStart - start < windowMs)
            break;
    }
}

double AdaptiveGate::takeQuietWindow(qint64 windowMs)
{
    PaceSignals ignored;
    readSignals(&ignored);
    actions.sleep(windowMs);
    PaceSignals quiet;
    double busyPercent = 0;
    if (!readSignals(&quiet, &busyPercent))
        return 0;
    pace->observeQuiet(quiet, busyPercent, windowMs);
    return busyPercent;
}

void AdaptiveGate::start()
{
    started = true;
    haveSignal = readSignals(&signal);
    // Against the default maximum, not this pace's own: a pace held to a steady rate where no
    // disk can be measured has that rate as its maximum, and says so.
    if (!haveSignal && pace->rate() < AdaptivePace::Limits().maxRate)
        qWarning().nospace() << "Pace: no disk signal to be had; deleting at " << pace->rate() << " files a second";
    if (haveSignal)
        takeQuietWindowIfDue();
    windowStart = actions.nowMs();
    lastReport = windowStart;
    batchStart = windowStart;
}

void AdaptiveGate::beforeDeletion(qint64 bytes)
{
    if (!started)
        start();
    const qint64 delay = pace->delayBeforeMs(bytes, actions.nowMs());
    if (delay > 0) {
        pauseReading(delay);
        // A batch begins. A line a second given at whichever file came a second after the last
        // one fell within batches a second apart, and split them: "240 files/s", then "1.0".
        batchStart = actions.nowMs();
        if (batchStart - lastReport >= kLongBatchMs)
            reportSinceLast(batchStart);
    }
}

void AdaptiveGate::pauseReading(qint64 ms)
{
    const qint64 end = actions.nowMs() + ms;
    // A pause too short to hold a window of its own, as between two files of a batch: one sleep.
    if (!haveSignal || ms < 2 * kWindowMs) {
        actions.sleep(ms);
        return;
    }
    while (end - actions.nowMs() >= kWindowMs) {
        const qint64 sliceStart = actions.nowMs();
        actions.sleep(kWindowMs);
        // A sleep cut short is a stop asked: the pause ends with it, and the caller's next
        // deletion takes the stop (reading on would spin until the pause's end).
        if (actions.nowMs() - sliceStart < kWindowMs)
            return;
        // Of the pause's windows without deletions, the last before the next batch is the quiet
        // reading: the furthest from what the batch before left for the disk, and one a batch,
        // so that the last twenty quiet readings are twenty seconds' worth. Every one of them,
        // at six a second, made the quiet level the last three seconds': on the lab's cloud disk
        // it rose with kestrin's own work from 0.70 to 0.78 ms in 20 s of a run, and the rate
        // rose with it, at 1.06-1.12 times the foreground's p99.
        closeWindow(end - actions.nowMs() < kWindowMs);
        // The quiet windows the pace asks for, of the length it asks (the long ones that check
        // for nobody else on the disk), fall in the pauses too: between batches of deletions
        // that take no time, no window with deletions lasts long enough to ask after it.
        takeQuietWindowIfDue();
    }
    const qint64 rest = end - actions.nowMs();
    if (rest > 0)
        actions.sleep(rest);
}

void AdaptiveGate::closeWindow(bool quietCounts)
{
    const qint64 now = actions.nowMs();
    PaceSignals reading;
    double busyPercent = 0;
    const bool read = readSignals(&reading, &busyPercent);
    const qint64 windowMs = now - windowStart;
    const bool deleted = deletedInWindow > 0;
    const bool hasData = reading.requestMs > 0 || reading.commitMs > 0;
    if (read && (deleted || batchAwaitingData)) {
        // The window of a batch: its deletions, and what the disk did for them just after. The
        // pace grows by the time since the last such window (the batch's and its pause's). (Its
        // excess spread over that time, as if the same files had gone evenly, let a climb run to
        // 700 files a second at 1.6-3 times the foreground's p99 in each second.)
        // Where nothing completed in it (a foreground that syncs now and then: the batch's
        // changes wait in memory for its next sync), the batch is read in the first window after
        // it that shows anything, up to the next batch: read as empty, the rate stayed at its
        // lowest beside an fsync every half second, where the table deleted thousands a second.
        batchAwaitingData = !hasData;
        if (hasData) {
            const qint64 cycleMs = lastDeletingMs >= 0 ? now - lastDeletingMs : windowMs;
            signal = reading;
            pace->observe(reading, cycleMs);
            lastDeletingMs = now;
        }
    } else if (read && !deletedInLastWindow && quietCounts) {
        // Nothing deleted in it, nor in the one before, which takes what a batch leaves just
        // after it: a quiet window that costs nothing, the pause between two batches.
        quietBusy = busyPercent;
        pace->observeQuiet(reading, busyPercent, windowMs);
    }
    deletedInLastWindow = deleted;
    deletedInWindow = 0;
    windowStart = now;
}

void AdaptiveGate::afterDeletion(qint64 elapsedMs)
{
    pace->deletionTook(elapsedMs);
    ++deletedSinceReport;
    ++deletedInWindow;
    const qint64 now = actions.nowMs();
    if (haveSignal && now - windowStart >= kWindowMs) {
        closeWindow();
        takeQuietWindowIfDue();
    }
    if (now - lastReport >= 1000 && now - batchStart >= kLongBatchMs)
        reportSinceLast(now);
}

void AdaptiveGate::reportSinceLast(qint64 now)
{
    if (!actions.quiet)
        reportPace(now);
    lastReport = now;
    deletedSinceReport = 0;
}

// The "Pace:" line over the time since the last one.
void AdaptiveGate::reportPace(qint64 now) const
{
    // Large files at the lowest rate go slower than one a second: a tenth is shown, not 0.
    const double perSecond = deletedSinceReport * 1000.0 / double(now - lastReport);
    const QString rate = perSecond >= 10 ? QString::number(qRound64(perSecond)) : QString::number(perSecond, 'f', 1);
    QString line = QStringLiteral("Pace: %1 files/s, signal %2 (quiet %3, busy %4%)")
                       .arg(rate)
                       .arg(shown(signal.requestMs))
                       .arg(shown(pace->baseline()))
                       .arg(qRound(clampReading(quietBusy)));
    if (actions.readJournal)
        line += QStringLiteral(", journal commit %1 ms (quiet %2)").arg(shown(signal.commitMs)).arg(shown(pace->commitBaseline()));
    qDebug().noquote() << line;
}

void deleteAdaptively(const FileList &files, AdaptiveGate *gate, const AdaptiveActions &actions)
{
    FileList::PlaceOrderReader reader(files);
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
