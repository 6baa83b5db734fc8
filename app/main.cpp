// kestrin: empties and removes one folder tree at a pace the disk can bear.
//
// The run, in order: the arguments and the folder's refusals (a dry run ends after them), the
// single-instance guard, the start record, the move to the drive root, the listing and its total,
// the paced deletion on a background worker, the completion, the final removal, the folder
// itself, and the closing summary.

#include "app/arguments.h"
#include "app/dryrun.h"
#include "app/runlog.h"
#include "deletion/filedeleter.h"
#include "deletion/filelister.h"
#include "deletion/foldertree.h"
#include "deletion/keptwords.h"
#include "deletion/leftbehind.h"
#include "deletion/progress.h"
#include "deletion/runreport.h"
#include "deletion/treewalker.h"
#include "platform/console.h"
#include "platform/diskmeter.h"
#include "platform/escapedtext.h"
#include "platform/instanceguard.h"
#include "platform/nativestring.h"
#include "platform/openfilelimit.h"
#include "platform/stoprequest.h"
#include "platform/targetfolder.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <new>
#include <optional>

namespace {

using kept::kLogFileName;

const char kUsageLine[] = "Usage: kestrin [--quiet] [--dry-run] [--pace=table|adaptive] [--] <directoryPath>   (kestrin --help says more)";

// The exit statuses: the folder is gone (or was never there); the run ended but something of it
// stayed, or it could not be reached; the run was refused before anything was touched.
const int kGone = 0;
const int kSomethingStayed = 1;
const int kRefused = -1;

// Open files a run needs at its deepest, beyond those open when it starts: the guard, the folder
// with its parent and drive root, the run log, two walks' bounded folder chains (kept levels,
// the innermost, one passing through, one read), the disk meter's reads, and the thread's own
// event descriptors, with room to spare.
const int kOpenFilesNeeded = 1 + 3 + 1 + 2 * (FolderChain::kKeptOpen + 3) + 2 + 8;

// Help and version go to standard output; a write that fails (a full disk, a closed pipe) is an
// error like any other.
bool printOut(const QString &text)
{
    const QByteArray bytes = platform::localText(text);
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

QString reasonText(quint32 code)
{
    return code ? platform::errorText(code) : QStringLiteral("another entry took its place");
}

// Moves the folder to the root of its drive, unless it stands there already; returns where it is
// then, as the console shows it.
QString moveOutOfTheWay(platform::TargetFolder *folder, const QString &target)
{
    if (folder->atDriveRoot()) {
        // Only a folder that is there stands anywhere: a missing one is said to be missing at the
        // end of the run ("Nothing to remove").
        if (folder->state() != platform::TargetFolder::State::Missing)
            qDebug() << platform::quoted(target) << "already stands at the root of its drive; it is worked on where it is.";
        return target;
    }
    const QString relocated = folder->relocatedDisplay();
    qDebug() << kept::kMove << platform::quoted(target) << kept::kMoveTo << platform::quoted(relocated);
    quint32 moveError = 0;
    if (folder->moveToDriveRoot(&moveError))
        return relocated;
    qDebug() << kept::kMoveFailed << moveError;
    return target;
}

// The folder's own mode, narrowed for the move, goes back for a folder that stays.
void putModeBack(platform::TargetFolder *folder)
{
    quint32 modeError = 0;
    if (!folder->restoreMode(&modeError))
        qWarning() << "Could not put back the folder's mode:" << qUtf8Printable(reasonText(modeError));
}

// "1 entry", "2,000 entries".
QString countedText(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(groupedNumber(n), QLatin1String(n == 1 ? one : many));
}

// What a run came to, for its closing summary.
struct RunOutcome {
    RunReport::Counts listed;    // what the worker did with the listed files
    qint64 listedFiles = 0;
    FolderTree::Removed rest;    // what the final removal took
    bool folderRemoved = false;  // the work folder itself
    qint64 stayed = 0;           // entries that stayed, named on the console
    QString stoppedWhere;        // after a stop, where the rest is ("at ..." or "wherever ..."); else null
};

// The closing summary of a run: what it removed, in how long, and how much stayed; a line for a
// person, and the same in fields for a script. Each listed file is counted once, by what finally
// became of it: removed (by the worker, or by the final removal where the worker could not),
// gone, failed, or, after a stop, not tried; so files + gone + failed never exceed what was
// listed. What the final removal took that was not listed (hidden files, links, files made since
// the listing) is counted apart. After a stop the rest of the folder is not counted: what stayed
// is the listed files not removed and the folder itself.
void printSummary(const RunOutcome &outcome, qint64 elapsedNs)
{
    // The rate from the nanoseconds: a run of a few files on tmpfs takes less than a millisecond,
    // and from whole milliseconds it read 0 files a second.
    const qint64 elapsedMs = elapsedNs / 1'000'000;
    const auto count = countedText;
    const FolderTree::Removed &rest = outcome.rest;
    const qint64 files = outcome.listed.removed + rest.listedGone + rest.listedFailed;
    const qint64 others = rest.files - rest.listedGone - rest.listedFailed;
    const qint64 gone = outcome.listed.gone - rest.listedGone;
    const qint64 failed = outcome.listed.failed - rest.listedFailed;
    const qint64 folders = rest.folders + (outcome.folderRemoved ? 1 : 0);
    const qint64 bytes = outcome.listed.bytes + rest.bytes;
    const bool stopped = !outcome.stoppedWhere.isNull();
    const qint64 listedStaying = std::max<qint64>(0, outcome.listedFiles - files - gone);
    const qint64 stayed = stopped ? listedStaying + 1 : outcome.stayed;
    const double seconds = double(elapsedMs) / 1000.0;
    const double perSecond = elapsedNs > 0 ? double(files) * 1e9 / double(elapsedNs) : 0;
    QString removed = count(files, "file", "files");
    if (others > 0)
        removed += QStringLiteral(", ") + count(others, "other entry", "other entries");
    QString person = QStringLiteral("Summary: removed %1 and %2 (%3) in %4, %5 files/s")
                         .arg(removed, count(folders, "folder", "folders"), bytesText(bytes), durationText(elapsedMs),
                              groupedNumber(qRound64(perSecond)));
    if (gone > 0)
        person += QStringLiteral("; %1 listed were gone already (removed or moved away by someone else)").arg(groupedNumber(gone));
    if (stopped) {
        person += QStringLiteral("; stopped: %1 and the rest of the folder stay %2.")
                      .arg(count(listedStaying, "listed file", "listed files"), outcome.stoppedWhere);
    } else if (stayed > 0) {
        person += QStringLiteral("; %1 stayed (named above).").arg(count(stayed, "entry", "entries"));
    } else {
        person += QLatin1String(gone > 0 ? "; nothing stayed in the folder." : "; nothing stayed.");
    }
    qWarning().noquote() << person;
    qWarning().noquote() << QStringLiteral("Summary: files=%1 folders=%2 bytes=%3 seconds=%4 files_per_second=%5 gone=%6 "
                                           "failed=%7 stayed=%8 stopped=%9 others=%10")
                                .arg(files)
                                .arg(folders)
                                .arg(bytes)
                                .arg(QString::number(seconds, 'f', 1))
                                .arg(qRound64(perSecond))
                                .arg(gone)
                                .arg(failed)
                                .arg(stayed)
                                .arg(stopped ? 1 : 0)
                                .arg(others);
}

// How the run ends when it stops before it is done: asked to from outside, or because the work
// folder was moved away. What stays gets its mode back, and the console and the log say where the
// rest is and, after a stop, how to go on; `outcome` learns where, for the summary.
// `native` is where the work folder stands, as a full path where that can be told, for the
// command that goes on from any working directory.
int stopEarly(platform::TargetFolder *folder, const QString &target, const platform::NativeString &native,
              bool movedAway, RunOutcome *outcome)
{
    putModeBack(folder);
    const QString logFile = QLatin1String(kLogFileName);
    const QString workFolder = platform::displayForm(native);
    if (movedAway) {
        outcome->stoppedWhere = QStringLiteral("wherever the folder was moved");
        qWarning().nospace() << "Stopped: " << platform::quoted(workFolder) << " was moved away from where kestrin put it; nothing more "
                             << "is deleted, and what is left of it stays wherever it was moved.";
        writeLog(logFile, QStringLiteral("Stopped: %1 was moved away; nothing more was deleted").arg(workFolder));
        return kSomethingStayed;
    }
    outcome->stoppedWhere = QStringLiteral("at %1").arg(platform::quotedText(workFolder));
    const QString goOn = goOnWords(native);
    qWarning().nospace() << "Stopped by " << qUtf8Printable(platform::stopName()) << ": what is left of " << platform::quoted(target)
                         << " is at " << platform::quoted(workFolder) << "; to go on, " << qUtf8Printable(goOn);
    writeLog(logFile, QStringLiteral("Stopped by %1: what is left is at %2; to go on, %3")
                          .arg(platform::stopName(), workFolder, goOn));
    return platform::stopStatus();
}

// Where the folder stands now as a full path, where that can be told; else as it was given.
platform::NativeString placeOf(const platform::TargetFolder &folder, const platform::NativeString &argument)
{
    const platform::NativeString place = folder.placeNative();
    return place.isEmpty() ? argument : place;
}

// The listed files deleted on the worker at the run's pace, and then what is left below the work
// folder. Returns -1 when the run goes on to remove the work folder itself, else its exit status.
int emptyFolder(platform::TargetFolder *folder, const FileList &files, const QString &target,
                const platform::NativeString &native, Pace pace, bool quiet, RunOutcome *outcome, LeftBehind *leftBehind)
{
    const QString logFile = QLatin1String(kLogFileName);
    // The progress line takes its own place on a terminal when no line per file pushes it up.
    RunReport report(files.size(), files.folderCount(), quiet, quiet && platform::consoleIsTerminal());
    // Every deletion, the worker's and the final removal's, starts from the work folder opened
    // above and held until the end, and only while it stands where it was put.
    FolderTree tree(folder->folder(), files, [folder] { return folder->standsWhereLeft(); });
    FileDeleter deleter(files, &tree, pace, &report);
    deleter.start(QThread::LowestPriority);
    if (deleter.isRunning() || deleter.isFinished()) {
        deleter.wait(QDeadlineTimer(QDeadlineTimer::Forever));
        if (deleter.ranOutOfMemory())
            throw std::bad_alloc();
    } else {
        // No thread to be had (a process limit): the same paced deletion, on this thread,
        // rather than none at all and a final removal that takes everything unpaced.
        qWarning() << "Could not start the worker thread; the deletion runs on the main thread.";
        deleter.deleteAll();
    }
    outcome->listed = report.counts();
    if (tree.workFolderMoved() || platform::stopRequested())
        return stopEarly(folder, target, native, tree.workFolderMoved(), outcome);

    // A sub-tree moved out during the deletion was left alone: it stays, if elsewhere.
    for (const QString &path : tree.movedOutFolders())
        leftBehind->add(path, movedOutReason());
    writeLog(logFile, QString::fromLatin1(kept::kCompleteRecord).arg(files.size()));
    qDebug() << "[" << timestampText() << kept::kComplete;
    if (folder->folder() == platform::kNoFolder) {
        // It was not there to begin with: nothing stays. The lines above are the run's kept
        // texts; this one says it plainly.
        qWarning() << "Nothing to remove:" << platform::quoted(target) << "does not exist.";
        return kGone;
    }

    // What is left: folders, hidden entries, links themselves, files that could not be
    // deleted; never anything a link leads to, nor another filesystem mounted inside. It
    // can be most of a cache; this thread yields to other work since the listing.
    deleter.removeTheRest(leftBehind);
    outcome->rest = tree.removedByRemoval();
    if (tree.removalStopped())
        return stopEarly(folder, target, native, tree.workFolderMoved(), outcome);
    return -1;
}

// The work folder itself, once emptied: removed, or what stayed named. Returns the exit status.
int removeWorkFolder(platform::TargetFolder *folder, const QString &workFolder, RunOutcome *outcome,
                     LeftBehind *leftBehind)
{
    // Its mode goes back first: if it stays, it stays as it was (its handle is closed below).
    putModeBack(folder);
    quint32 removeError = 0;
    // Gone means this very folder: removed by this run (the removal takes only the folder with
    // its identity, and says so only once its name is gone). Someone may make another entry at
    // its name since; that is theirs, and not what this run was asked to remove.
    const bool removed = folder->removeFolder(&removeError);
    // Closed once removed: where Windows deletes on close, that is when it goes.
    folder->closeFolder();
    outcome->folderRemoved = removed;
    if (removed && leftBehind->count() == 0)
        return kGone;

    if (leftBehind->count() == 0)
        leftBehind->add(workFolder, reasonText(removeError));
    leftBehind->report();
    outcome->stayed = leftBehind->count();
    if (removed)
        qWarning() << "Removed" << platform::quoted(workFolder) << "but not all it held: what is named above was moved out of it during the run.";
    else
        qWarning() << "Could not remove" << platform::quoted(workFolder) << "completely; what is left stays there.";
    // The log says so too: "complete" above means every file was tried, not that all went.
    writeLog(QLatin1String(kLogFileName), QStringLiteral("Not removed: %1 of %2 stayed")
                                              .arg(countedText(leftBehind->count(), "entry", "entries"), workFolder));
    return kSomethingStayed;
}

// The run once the folder is open and the start is logged: out of the way, listed, deleted at
// its pace, and what is left removed. Returns the exit status, from what the run did.
int removeFolder(platform::TargetFolder *folder, const platform::NativeString &argument, const QString &target,
                 Pace pace, bool quiet, RunOutcome *outcome)
{
    if (platform::stopRequested())
        return stopEarly(folder, target, placeOf(*folder, argument), false, outcome);
    const QString workFolder = moveOutOfTheWay(folder, target);
    const platform::NativeString native = placeOf(*folder, argument);

    // From here on this thread lists, and at the end removes what is left: both can touch a large
    // part of the tree at once, so they yield to other work as the worker does. The worker is
    // lowered on its own thread (a new thread does not inherit every part of this on Windows).
    yieldToOtherWork();
    const bool open = folder->folder() != platform::kNoFolder;
    // The adaptive pace deletes files in the order the filesystem keeps them where it spares a
    // disk (not on one held in memory, where that order saves nothing and costs the walk more).
    const bool withPlaces = open && pace == Pace::Adaptive && !platform::heldInMemory(folder->folder());
    const FileList files = open ? listFiles(folder->folder(), workFolder, withPlaces) : FileList(workFolder);
    outcome->listedFiles = files.size();
    if (platform::stopRequested())
        return stopEarly(folder, target, native, false, outcome);
    qDebug() << "[" << timestampText() << kept::kTotal << files.size() << " " << platform::quoted(target) << " "
             << platform::quoted(workFolder);
    writeLog(QLatin1String(kLogFileName), QString::fromLatin1(kept::kTotalRecord).arg(files.size()));
    LeftBehind leftBehind;
    const int status = emptyFolder(folder, files, target, native, pace, quiet, outcome, &leftBehind);
    if (status >= 0)
        return status;
    return removeWorkFolder(folder, workFolder, outcome, &leftBehind);
}

// Refuses what cannot be run before anything is touched: too few open files to be had, no folder,
// an unknown option, more than one folder. True when refused, with the reason on the console.
bool refusedBeforeTouching(const Arguments &arguments)
{
    // A run that ran out of descriptors halfway would leave the folder moved and half emptied.
    const int openFiles = platform::raiseOpenFileLimit();
    if (openFiles < kOpenFilesNeeded) {
        qWarning().nospace().noquote() << "Refused: kestrin needs " << kOpenFilesNeeded
                                       << " open files beyond those it starts with, and this process may open only "
                                       << openFiles << " more (ulimit -n); nothing was touched.";
        return true;
    }
    switch (arguments.action) {
    case Arguments::Action::Usage:
        qWarning() << kept::kNoFolderGiven;
        return true;
    case Arguments::Action::UnknownOption:
        qWarning() << "Refused: unknown option" << platform::quoted(arguments.option);
        qWarning().noquote() << kUsageLine;
        return true;
    case Arguments::Action::TooManyFolders:
        qWarning() << "Refused: kestrin removes one folder; quote a path that has spaces.";
        return true;
    default:
        return false;
    }
}

// Where the single-instance guard ends the run: the exit status for a guard that could not be
// made, one held by another instance of this user (or of root), and one held by anyone else;
// nothing when this run goes on, holding `guard`.
std::optional<int> endAtTheGuard(const platform::InstanceGuard &guard)
{
    const QString logFile = QLatin1String(kLogFileName);
    if (guard.state == platform::InstanceGuard::State::Failed) {
        const QString failure = QLatin1String(kept::kGuardFailed) + QString::number(guard.errorCode);
        // A scheduler's user sees the console, not always the log: both say it.
        qWarning().noquote() << failure;
        writeLog(logFile, failure);
        return kRefused;
    }
    if (guard.state != platform::InstanceGuard::State::AlreadyExists)
        return std::nullopt;
    platform::closeInstanceGuard(guard);
    const platform::GuardHolder &holder = guard.holder;
    // Anyone can take the guard's name: only a holder running as this run's user or as root
    // (Windows: SYSTEM or the Administrators group) is another instance. Any other holder, and
    // one that cannot be identified, is refused with a failing status, so that no other user
    // can silence this run.
    if (platform::guardVerdict(holder.identified, holder.user, platform::runningUser()) == platform::GuardVerdict::Refusal) {
        const QString refusal = platform::guardRefusalText(QLatin1String(kept::kGuardName), holder);
        qWarning().noquote() << refusal;
        writeLog(logFile, refusal);
        return kRefused;
    }
    qDebug() << kept::kAlreadyRunning;
    if (holder.pid > 0)
        qDebug().noquote() << "It is held by" << platform::holderText(holder);
    writeLog(logFile, QLatin1String(kept::kAlreadyRunning));
    return 0;
}

// The run under the guard: the start record, the folder removed, and the closing summary, which
// every run that got this far prints, whatever became of it. Returns the exit status.
int runUnderTheGuard(platform::TargetFolder *folder, const Arguments &arguments, const QString &target)
{
    const QString logFile = QLatin1String(kLogFileName);
    if (folder->state() == platform::TargetFolder::State::Unopenable) {
        qWarning().nospace() << "Cannot open folder " << platform::quoted(target) << ": " << qUtf8Printable(reasonText(folder->error()))
                             << "; nothing was touched.";
        RunOutcome outcome;
        outcome.stayed = 1;
        printSummary(outcome, 0);
        return kSomethingStayed;
    }
    if (folder->holdsWorkingDirectory())
        qWarning().nospace() << "The working directory is inside " << platform::quoted(target)
                             << ": kestrin.log there is removed with the folder.";

    writeLog(logFile, QString::fromLatin1(kept::kStartRecord).arg(target));
    QElapsedTimer runTime;
    runTime.start();
    RunOutcome outcome;
    const int status = removeFolder(folder, arguments.folder, target, arguments.pace, arguments.quiet, &outcome);
    printSummary(outcome, runTime.nsecsElapsed());

    // The console may have gone (a closed pipe) while the run went on: the log says so, once;
    // not when the stop came from the console going away, which the log has said already.
    const quint32 consoleError = platform::consoleWriteError();
    if (consoleError && !platform::stopClosedTheConsole())
        writeLog(logFile, QStringLiteral("Console output failed: %1; the run went on.").arg(reasonText(consoleError)));
    return status;
}

// The whole run, from the arguments to the exit status.
int run(int argc, char **argv)
{
    platform::installConsole();
    platform::installStopHandlers();

    // Asking for help or the version touches nothing, so it needs no guard and leaves no record.
    const Arguments arguments = parseArguments(platform::commandLineArguments(argc, argv));
    if (arguments.action == Arguments::Action::Help)
        return printOut(helpText()) ? 0 : kSomethingStayed;
    if (arguments.action == Arguments::Action::Version)
        return printOut(QStringLiteral("kestrin " KESTRIN_VERSION "\n")) ? 0 : kSomethingStayed;

    // Refusals come before the guard: a bad argument is refused as such, also while another
    // instance runs, and is never logged.
    if (refusedBeforeTouching(arguments))
        return kRefused;
    // The argument is used as it came; this text only shows it.
    const QString target = platform::displayForm(arguments.folder);
    platform::TargetFolder folder(arguments.folder);
    if (const char *reason = refusalReason(arguments.folder, folder.state())) {
        qWarning() << "Refused:" << platform::quoted(target) << reason;
        return kRefused;
    }

    // A dry run is refused as a run is, and then touches nothing: no guard, no log record.
    if (arguments.dryRun)
        return reportDryRun(&folder, target);

    const platform::InstanceGuard guard = platform::createInstanceGuard(QLatin1String(kept::kGuardName));
    if (const std::optional<int> ended = endAtTheGuard(guard))
        return *ended;
    const int status = runUnderTheGuard(&folder, arguments, target);
    platform::closeInstanceGuard(guard);
    platform::stopHandled();
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // Memory can run out (a tree of many millions under a memory limit): the run then stops with
    // a clear word and status 1 instead of an abort, its folder wherever the Move line put it.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("Out of memory: the run stopped. What is left of the folder stands where the Move line above "
                   "says; run kestrin on that path again.\n", stderr);
        // The log says so too, if there is memory enough for one record.
        try {
            writeLog(QLatin1String(kLogFileName), QStringLiteral("Out of memory: the run stopped"));
        } catch (const std::bad_alloc &) {
        }
        return kSomethingStayed;
    }
}
