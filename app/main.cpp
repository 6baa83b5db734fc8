// kestrin: empties and removes one folder tree at a pace the disk can bear.
//
// The run, in order: single-instance guard, argument, start record, move to the drive root,
// listing, total, paced deletion on a background worker, completion, final removal.

#include "app/arguments.h"
#include "app/runlog.h"
#include "deletion/filedeleter.h"
#include "deletion/filelister.h"
#include "deletion/foldertree.h"
#include "deletion/leftbehind.h"
#include "deletion/progress.h"
#include "deletion/runreport.h"
#include "deletion/treewalker.h"
#include "platform/console.h"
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

namespace {

const char kGuardName[] = "Global\\MyKestrinUniqueMutexName_XMBSYGVC";
const char kLogFileName[] = "kestrin.log";
const char kUsageLine[] = "Usage: kestrin [--quiet] [--pace=table|adaptive] [--] <directoryPath>   (kestrin --help says more)";
const char kAlreadyRunning[] = "Another instance of kestrin.exe is already running. Exiting.";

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
    qDebug() << "Move " << platform::quoted(target) << " to " << platform::quoted(relocated);
    quint32 moveError = 0;
    if (folder->moveToDriveRoot(&moveError))
        return relocated;
    qDebug() << "MoveFile failed, error code:" << moveError;
    return target;
}

// The folder's own mode, narrowed for the move, goes back for a folder that stays.
void putModeBack(platform::TargetFolder *folder)
{
    quint32 modeError = 0;
    if (!folder->restoreMode(&modeError))
        qWarning() << "Could not put back the folder's mode:" << qUtf8Printable(reasonText(modeError));
}

// The closing summary of a run that got as far as its list: what it removed, in how long, and how
// much stayed; a line for a person, and the same in fields for a script. A run that stopped early
// counts as staying the listed files it did not remove, and says that the rest stays too.
// `stoppedWhere`, for a run that stopped early, says where the rest is ("at ..." or "wherever ...").
void printSummary(const RunReport &report, const FolderTree::Removed &rest, bool folderRemoved, qint64 stayed,
                  qint64 elapsedMs, qint64 listedFiles, const QString &stoppedWhere)
{
    const auto count = [](qint64 n, const char *one, const char *many) {
        return QStringLiteral("%1 %2").arg(groupedNumber(n), QLatin1String(n == 1 ? one : many));
    };
    const RunReport::Counts &counts = report.counts();
    const qint64 files = counts.removed + rest.files;
    const qint64 folders = rest.folders + (folderRemoved ? 1 : 0);
    const qint64 bytes = counts.bytes + rest.bytes;
    const double seconds = double(elapsedMs) / 1000.0;
    const double perSecond = seconds > 0 ? double(files) / seconds : 0;
    QString person = QStringLiteral("Summary: removed %1 and %2 (%3) in %4, %5 files/s")
                         .arg(count(files, "file", "files"), count(folders, "folder", "folders"), bytesText(bytes),
                              durationText(elapsedMs), groupedNumber(qRound64(perSecond)));
    if (counts.gone > 0)
        person += QStringLiteral("; %1 listed were gone already").arg(groupedNumber(counts.gone));
    const bool stopped = !stoppedWhere.isNull();
    if (stopped) {
        stayed = std::max<qint64>(0, listedFiles - counts.removed - counts.gone);
        person += QStringLiteral("; stopped: %1 and the rest of the folder stay %2.")
                      .arg(count(stayed, "listed file", "listed files"), stoppedWhere);
    } else {
        person += stayed > 0 ? QStringLiteral("; %1 stayed (named above).").arg(count(stayed, "entry", "entries"))
                             : QStringLiteral("; nothing stayed.");
    }
    qWarning().noquote() << person;
    qWarning().noquote() << QStringLiteral("Summary: files=%1 folders=%2 bytes=%3 seconds=%4 files_per_second=%5 gone=%6 "
                                           "failed=%7 stayed=%8 stopped=%9")
                                .arg(files)
                                .arg(folders)
                                .arg(bytes)
                                .arg(QString::number(seconds, 'f', 1))
                                .arg(qRound64(perSecond))
                                .arg(counts.gone)
                                .arg(counts.failed)
                                .arg(stayed)
                                .arg(stopped ? 1 : 0);
}

// How the run ends when it stops before it is done: asked to from outside, or because the work
// folder was moved away. What stays gets its mode back, and the console and the log say where the
// rest is and, after a stop, how to go on.
// `native` is the work folder as the system takes it, for the command that goes on.
int stopEarly(platform::TargetFolder *folder, const QString &target, const QString &workFolder,
              const platform::NativeString &native, bool movedAway)
{
    putModeBack(folder);
    const QString logFile = QLatin1String(kLogFileName);
    if (movedAway) {
        qWarning().nospace() << "Stopped: " << platform::quoted(workFolder) << " was moved away from where kestrin put it; nothing more "
                             << "is deleted, and what is left of it stays wherever it was moved.";
        writeLog(logFile, QStringLiteral("Stopped: %1 was moved away; nothing more was deleted").arg(workFolder));
        return kSomethingStayed;
    }
    const QString goOn = goOnWords(native);
    qWarning().nospace() << "Stopped by " << qUtf8Printable(platform::stopName()) << ": what is left of " << platform::quoted(target)
                         << " is at " << platform::quoted(workFolder) << "; to go on, " << qUtf8Printable(goOn);
    writeLog(logFile, QStringLiteral("Stopped by %1: what is left is at %2; to go on, %3")
                          .arg(platform::stopName(), workFolder, goOn));
    return platform::stopStatus();
}

// The run once the folder is open and the start is logged: out of the way, listed, deleted at
// its pace, and what is left removed. Returns the exit status, from what the run did.
int removeFolder(platform::TargetFolder *folder, const platform::NativeString &argument, const QString &target, Pace pace,
                 bool quiet)
{
    QElapsedTimer runTime;
    runTime.start();
    const QString logFile = QLatin1String(kLogFileName);
    platform::NativeString native = argument;
    if (platform::stopRequested())
        return stopEarly(folder, target, target, native, false);
    const QString workFolder = moveOutOfTheWay(folder, target);
    // Where it stands now as a full path, for the command that goes on from any folder.
    if (!folder->placeNative().isEmpty())
        native = folder->placeNative();

    // From here on this thread lists, and at the end removes what is left: both can touch a large
    // part of the tree at once, so they yield to other work as the worker does. The worker is
    // lowered on its own thread (a new thread does not inherit every part of this on Windows).
    yieldToOtherWork();
    const bool open = folder->folder() != platform::kNoFolder;
    const FileList files = open ? listFiles(folder->folder(), workFolder) : FileList(workFolder);
    if (platform::stopRequested())
        return stopEarly(folder, target, workFolder, native, false);
    const qint64 total = files.size();
    qDebug() << "[" << timestampText() << "] Total files to delete:" << total << " " << platform::quoted(target) << " "
             << platform::quoted(workFolder);
    writeLog(logFile, QStringLiteral("Total files to delete:%1").arg(total));
    LeftBehind leftBehind;
    // The progress line takes its own place on a terminal when no line per file pushes it up.
    RunReport report(total, files.folderCount(), quiet, quiet && platform::consoleIsTerminal());
    FolderTree::Removed rest;
    // A run that stopped early says where the rest is: where kestrin put it, or, moved away,
    // wherever it was moved.
    const auto summaryAfter = [&](int status, bool folderRemoved, bool stopped = false, bool movedAway = false) {
        QString where;
        if (movedAway)
            where = QStringLiteral("wherever the folder was moved");
        else if (stopped)
            where = QStringLiteral("at \"%1\"").arg(workFolder);
        printSummary(report, rest, folderRemoved, leftBehind.count(), runTime.elapsed(), total, where);
        return status;
    };
    {
        // Every deletion, the worker's and the final removal's, starts from the work folder
        // opened above and held until the end, and only while it stands where it was put.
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
        if (tree.workFolderMoved() || platform::stopRequested())
            return summaryAfter(stopEarly(folder, target, workFolder, native, tree.workFolderMoved()), false, true,
                                tree.workFolderMoved());

        // A sub-tree moved out during the deletion was left alone: it stays, if elsewhere.
        for (const QString &path : tree.movedOutFolders())
            leftBehind.add(path, movedOutReason());
        writeLog(logFile, QStringLiteral("Deletion %1 complete").arg(total));
        qDebug() << "[" << timestampText() << "] Deletion complete.";

        // What is left: folders, hidden entries, links themselves, files that could not be
        // deleted; never anything a link leads to, nor another filesystem mounted inside. It
        // can be most of a cache; this thread yields to other work since the listing.
        if (!open) {
            // It was not there to begin with: nothing stays. The lines above are the run's kept
            // texts; this one says it plainly.
            qWarning() << "Nothing to remove:" << platform::quoted(target) << "does not exist.";
            return kGone;
        }
        deleter.removeTheRest(&leftBehind);
        rest = tree.removedByRemoval();
        if (tree.removalStopped())
            return summaryAfter(stopEarly(folder, target, workFolder, native, tree.workFolderMoved()), false, true,
                                tree.workFolderMoved());
    }
    // Its mode goes back first: if it stays, it stays as it was (its handle is closed below).
    putModeBack(folder);
    quint32 removeError = 0;
    // Gone means this very folder: removed by this run (the removal takes only the folder with
    // its identity, and says so only once its name is gone). Someone may make another entry at
    // its name since; that is theirs, and not what this run was asked to remove.
    const bool removed = folder->removeFolder(&removeError);
    // Closed once removed: where Windows deletes on close, that is when it goes.
    folder->closeFolder();
    if (removed && leftBehind.count() == 0)
        return summaryAfter(kGone, true);

    if (leftBehind.count() == 0)
        leftBehind.add(workFolder, reasonText(removeError));
    leftBehind.report();
    if (removed)
        qWarning() << "Removed" << platform::quoted(workFolder) << "but not all it held: what is named above was moved out of it during the run.";
    else
        qWarning() << "Could not remove" << platform::quoted(workFolder) << "completely; what is left stays there.";
    // The log says so too: "complete" above means every file was tried, not that all went.
    writeLog(logFile, QStringLiteral("Not removed: %1 entries of %2 stayed").arg(leftBehind.count()).arg(workFolder));
    return summaryAfter(kSomethingStayed, removed);
}

// The whole run, from the arguments to the exit status.
int run(int argc, char **argv)
{
    platform::installConsole();
    platform::installStopHandlers();
    const QString logFile = QLatin1String(kLogFileName);

    // Asking for help or the version touches nothing, so it needs no guard and leaves no record.
    const Arguments arguments = parseArguments(platform::commandLineArguments(argc, argv));
    if (arguments.action == Arguments::Action::Help)
        return printOut(helpText()) ? 0 : kSomethingStayed;
    if (arguments.action == Arguments::Action::Version)
        return printOut(QStringLiteral("kestrin " KESTRIN_VERSION "\n")) ? 0 : kSomethingStayed;

    // Checked before anything is touched: a run that ran out of descriptors halfway would leave
    // the folder moved and half emptied.
    const int openFiles = platform::raiseOpenFileLimit();
    if (openFiles < kOpenFilesNeeded) {
        qWarning().nospace().noquote() << "Refused: kestrin needs " << kOpenFilesNeeded
                                       << " open files beyond those it starts with, and this process may open only "
                                       << openFiles << " more (ulimit -n); nothing was touched.";
        return kRefused;
    }

    // Refusals come before the guard: a bad argument is refused as such, also while another
    // instance runs, and is never logged.
    switch (arguments.action) {
    case Arguments::Action::Usage:
        qWarning() << "Usage: tamblor <directoryPath>";
        return kRefused;
    case Arguments::Action::UnknownOption:
        qWarning() << "Refused: unknown option" << platform::quoted(arguments.option);
        qWarning().noquote() << kUsageLine;
        return kRefused;
    case Arguments::Action::TooManyFolders:
        qWarning() << "Refused: kestrin removes one folder; quote a path that has spaces.";
        return kRefused;
    default:
        break;
    }

    // The argument is used as it came; this text only shows it.
    const QString target = platform::displayForm(arguments.folder);
    platform::TargetFolder folder(arguments.folder);
    if (const char *reason = refusalReason(arguments.folder, folder.state())) {
        qWarning() << "Refused:" << platform::quoted(target) << reason;
        return kRefused;
    }

    const platform::InstanceGuard guard = platform::createInstanceGuard(QLatin1String(kGuardName));
    if (guard.state == platform::InstanceGuard::State::Failed) {
        const QString failure = QStringLiteral("CreateMutex failed, error:") + QString::number(guard.errorCode);
        // A scheduler's user sees the console, not always the log: both say it.
        qWarning().noquote() << failure;
        writeLog(logFile, failure);
        return kRefused;
    }
    if (guard.state == platform::InstanceGuard::State::AlreadyExists) {
        platform::closeInstanceGuard(guard);
        const platform::GuardHolder &holder = guard.holder;
        // Anyone can take the guard's name: only a holder running as this run's user or as root
        // (Windows: SYSTEM or the Administrators group) is another instance. Any other holder, and
        // one that cannot be identified, is refused with a failing status, so that no other user
        // can silence this run.
        if (platform::guardVerdict(holder.identified, holder.user, platform::runningUser())
            == platform::GuardVerdict::Refusal) {
            const QString refusal = platform::guardRefusalText(QLatin1String(kGuardName), holder);
            qWarning().noquote() << refusal;
            writeLog(logFile, refusal);
            return kRefused;
        }
        qDebug() << kAlreadyRunning;
        if (holder.pid > 0)
            qDebug().noquote() << "It is held by" << platform::holderText(holder);
        writeLog(logFile, QLatin1String(kAlreadyRunning));
        return 0;
    }

    if (folder.state() == platform::TargetFolder::State::Unopenable) {
        qWarning().nospace() << "Cannot open folder " << platform::quoted(target) << ": " << qUtf8Printable(reasonText(folder.error()))
                             << "; nothing was touched.";
        return kSomethingStayed;
    }
    if (folder.holdsWorkingDirectory())
        qWarning().nospace() << "The working directory is inside " << platform::quoted(target)
                             << ": kestrin.log there is removed with the folder.";

    writeLog(logFile, QStringLiteral("Start Vostrel folder:%1").arg(target));
    const int status = removeFolder(&folder, arguments.folder, target, arguments.pace, arguments.quiet);

    // The console may have gone (a closed pipe) while the run went on: the log says so, once.
    if (const quint32 consoleError = platform::consoleWriteError())
        writeLog(logFile, QStringLiteral("Console output failed: %1; the run went on.").arg(reasonText(consoleError)));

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
