/*
 * Predicts a run on the console without performing one. A folder that is missing or cannot be
 * opened ends the report early; otherwise it says where the folder would go and has countTree walk
 * the tree. The counts give the deletion line and, with one reading of the disk, the estimated
 * pause. The same walk fills the list of what would stay, which decides between status 0 and 1.
 */
#include "app/dryrun.h"

#include "deletion/disktimequery.h"
#include "deletion/dryrun.h"
#include "deletion/leftbehind.h"
#include "deletion/progress.h"
#include "platform/escapedtext.h"

#include <QDebug>

namespace {

// Zero takes the plural: 0 gives "0 links", 1 gives "1 link".
QString counted(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(groupedNumber(n), QLatin1String(n == 1 ? one : many));
}

}  // namespace

int reportDryRun(platform::TargetFolder *folder, const QString &target)
{
    using State = platform::TargetFolder::State;
    qWarning().noquote() << "Dry run: nothing is moved, deleted or logged; this is what a run would do.";
    // Missing and unopenable folders are dealt with first because the steps below need an open
    // folder to walk and to measure. A missing one counts as success, as it does in a real run.
    if (folder->state() == State::Missing) {
        qWarning() << "Nothing to remove:" << platform::quoted(target) << "does not exist.";
        return 0;
    }
    if (folder->state() == State::Unopenable) {
        qWarning().nospace() << "Cannot open folder " << platform::quoted(target) << ": "
                             << qUtf8Printable(platform::errorText(folder->error())) << "; nothing was touched.";
        return 1;
    }
    if (folder->atDriveRoot())
        qWarning() << "Would work on" << platform::quoted(target) << "where it is: it already stands at the root of its drive.";
    else
        qWarning() << "Would move" << platform::quoted(target) << "to" << platform::quoted(folder->relocatedDisplay())
                   << "(if nothing stands there by then), and work on it there.";

    LeftBehind staying;
    const TreeCounts counts = countTree(folder->folder(), target, &staying);
    // These three kinds are not in the list the paced deletion works through; they wait for the
    // final removal.
    const qint64 unlisted = counts.hiddenFiles + counts.links + counts.others;
    qWarning().noquote() << QStringLiteral("Would delete %1 one by one, then leave to the final removal %2 (%3 hidden, %4, %5), "
                                           "%6 and the folder itself: %7 freed.")
                                .arg(counted(counts.listedFiles, "listed file", "listed files"),
                                     counted(unlisted, "other entry", "other entries"),
                                     QString::number(counts.hiddenFiles), counted(counts.links, "link", "links"),
                                     counted(counts.others, "device, pipe or socket", "devices, pipes or sockets"),
                                     counted(counts.folders, "folder", "folders"), bytesText(counts.bytes));
    if (staying.count() > 0)
        qWarning().noquote() << QStringLiteral("Would leave %1 named above, and so the folder itself.")
                                    .arg(counted(staying.count(), "entry", "entries"));

    // The table pace's reading now, over a window long enough to tell (the meter waits for it).
    DiskTimeQuery query(folder->folder());
    const double reading = query.takeReading();
    // Large files fill more of a batch than empty ones: the pauses follow the places they take.
    const qint64 removals = counts.listedFiles + unlisted + counts.folders + 1;
    // With 100 listed files, 3 other entries and 5 folders below the top, 109 removals are shown:
    // the last is the folder itself. The estimate takes the reading as measured; only the printed
    // percentage goes through shownReading.
    qWarning().noquote() << QStringLiteral("At the disk's busy time now (%1 %), the table pace would pause for about %2 in all "
                                           "for %3, beside the time the removals themselves take.")
                                .arg(QString::number(shownReading(reading)),
                                     durationText(tablePaceEstimateMs(counts.batchPlaces, reading)),
                                     counted(removals, "removal", "removals"));
    return staying.count() > 0 ? 1 : 0;
}
