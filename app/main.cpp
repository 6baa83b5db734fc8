// kestrin: empties and removes one folder tree at a pace the disk can bear.
//
// The run, in order: single-instance guard, argument, start record, move to the drive root,
// listing, total, paced deletion on a background worker, completion, final removal.

#include "app/arguments.h"
#include "app/filelister.h"
#include "app/runlog.h"
#include "deletion/filedeleter.h"
#include "deletion/foldertree.h"
#include "platform/console.h"
#include "platform/instanceguard.h"
#include "platform/targetfolder.h"
#include "platform/threadpriority.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QString>

#include <cstdio>

namespace {

const char kGuardName[] = "Global\\MyKestrinUniqueMutexName_XMBSYGVC";
const char kLogFileName[] = "kestrin.log";
const char kAlreadyRunning[] = "Another instance of kestrin.exe is already running. Exiting.";

void printOut(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    platform::installConsole();
    const QString logFile = QLatin1String(kLogFileName);

    // Asking for help or the version touches nothing, so it needs no guard and leaves no record.
    const Arguments arguments = parseArguments(platform::commandLineArguments(argc, argv));
    if (arguments.action == Arguments::Action::Help) {
        printOut(helpText());
        return 0;
    }
    if (arguments.action == Arguments::Action::Version) {
        printOut(QStringLiteral("kestrin " KESTRIN_VERSION "\n"));
        return 0;
    }

    const platform::InstanceGuard guard = platform::createInstanceGuard(QLatin1String(kGuardName));
    if (guard.state == platform::InstanceGuard::State::Failed) {
        const QString failure = QStringLiteral("CreateMutex failed, error:") + QString::number(guard.errorCode);
        // A scheduler's user sees the console, not always the log: both say it.
        qWarning().noquote() << failure;
        writeLog(logFile, failure);
        return -1;
    }
    if (guard.state == platform::InstanceGuard::State::AlreadyExists) {
        qDebug() << kAlreadyRunning;
        writeLog(logFile, QLatin1String(kAlreadyRunning));
        platform::closeInstanceGuard(guard);
        return 0;
    }

    if (arguments.action == Arguments::Action::Usage) {
        qWarning() << "Usage: tamblor <directoryPath>";
        return -1;
    }

    // The argument is used as it came; this text only shows it.
    const QString target = platform::displayForm(arguments.folder);
    platform::TargetFolder folder(arguments.folder);
    if (const char *reason = refusalReason(arguments.folder, folder.state())) {
        qWarning() << "Refused:" << target << reason;
        return -1;
    }

    writeLog(logFile, QStringLiteral("Start Vostrel folder:%1").arg(target));

    const QString relocated = folder.relocatedDisplay();
    qDebug() << "Move " << target << " to " << relocated;
    if (folder.state() == platform::TargetFolder::State::Unopenable)
        qWarning() << "Cannot open folder" << target << platform::errorText(folder.error());
    quint32 moveError = 0;
    const bool moved = folder.moveToDriveRoot(&moveError);
    if (!moved)
        qDebug() << "MoveFile failed, error code:" << moveError;
    const QString workFolder = moved ? relocated : target;

    const FileList files = folder.folder() == platform::kNoFolder ? FileList(workFolder)
                                                                  : listFiles(folder.folder(), workFolder);
    const qint64 total = files.size();
    qDebug() << "[" << timestampText() << "] Total files to delete:" << total << " " << target
             << " " << workFolder;
    writeLog(logFile, QStringLiteral("Total files to delete:%1").arg(total));

    {
        // Every deletion, the worker's and the final removal's, starts from the work folder
        // opened above and held until the end.
        FolderTree tree(folder.folder(), files);
        FileDeleter deleter(files, &tree);
        deleter.start(QThread::InheritPriority);
        deleter.setPriority(QThread::LowestPriority);
        deleter.wait(QDeadlineTimer(QDeadlineTimer::Forever));

        writeLog(logFile, QStringLiteral("Deletion %1 complete").arg(total));
        qDebug() << "[" << timestampText() << "] Deletion complete.";

        // What is left: folders, hidden entries, links themselves, files that could not be
        // deleted; never anything a link leads to, nor another filesystem mounted inside. It
        // can be most of a cache, so it yields to other work as the worker did.
        if (folder.folder() != platform::kNoFolder) {
            platform::lowerCurrentThreadToBackground();
            tree.removeContents();
        }
    }
    folder.removeFolder();
    // Checked once the folder is closed: where Windows deletes on close, that is when it goes.
    folder.closeFolder();
    if (folder.parent() != platform::kNoFolder && folder.state() == platform::TargetFolder::State::Folder
        && platform::entryExists(folder.parent(), platform::nameRef(folder.name())))
        qWarning() << "Could not remove" << workFolder << "completely; what is left stays there.";

    platform::closeInstanceGuard(guard);
    return 0;
}
