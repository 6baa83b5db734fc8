// kestrin: empties and removes one folder tree at a pace the disk can bear.
//
// The run, in order: single-instance guard, argument, start record, move to the drive root,
// listing, total, paced deletion on a background worker, completion, final removal.

#include "app/relocation.h"
#include "app/runlog.h"
#include "deletion/filedeleter.h"
#include "deletion/foldertree.h"
#include "platform/console.h"
#include "platform/filelister.h"
#include "platform/foldermove.h"
#include "platform/instanceguard.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QString>
#include <QStringList>

namespace {

const char kGuardName[] = "Global\\MyKestrinUniqueMutexName_XMBSYGVC";
const char kLogFileName[] = "kestrin.log";
const char kAlreadyRunning[] = "Another instance of kestrin.exe is already running. Exiting.";

}  // namespace

int main(int argc, char **argv)
{
    platform::installConsole();
    const QString logFile = QLatin1String(kLogFileName);

    const platform::InstanceGuard guard = platform::createInstanceGuard(QLatin1String(kGuardName));
    if (guard.state == platform::InstanceGuard::State::Failed) {
        writeLog(logFile, QStringLiteral("CreateMutex failed, error:") + QString::number(guard.errorCode));
        return -1;
    }
    if (guard.state == platform::InstanceGuard::State::AlreadyExists) {
        qDebug() << kAlreadyRunning;
        writeLog(logFile, QLatin1String(kAlreadyRunning));
        platform::closeInstanceGuard(guard);
        return 0;
    }

    if (argc < 2) {
        qWarning() << "Usage: tamblor <directoryPath>";
        return -1;
    }

    const QString target = QString::fromLocal8Bit(argv[1]);
    if (const char *reason = refusalReason(target)) {
        qWarning() << "Refused:" << target << reason;
        return -1;
    }

    writeLog(logFile, QStringLiteral("Start Vostrel folder:%1").arg(target));

    const QString relocated = relocatedPath(target);
    qDebug() << "Move " << target << " to " << relocated;
    quint32 moveError = 0;
    const bool moved = platform::moveFolder(target, relocated, &moveError);
    if (!moved)
        qDebug() << "MoveFile failed, error code:" << moveError;
    const QString workFolder = moved ? relocated : target;

    const QStringList files = platform::listFiles(workFolder);
    const int total = files.size();
    qDebug() << "[" << timestampText() << "] Total files to delete:" << total << " " << target
             << " " << workFolder;
    writeLog(logFile, QStringLiteral("Total files to delete:%1").arg(total));

    {
        // The work folder is opened once and held until the last removal: every deletion below
        // it, the worker's and the final removal's, starts from this open folder.
        FolderTree tree(workFolder);
        FileDeleter deleter(files, &tree);
        deleter.start(QThread::InheritPriority);
        deleter.setPriority(QThread::LowestPriority);
        deleter.wait(QDeadlineTimer(QDeadlineTimer::Forever));

        writeLog(logFile, QStringLiteral("Deletion %1 complete").arg(total));
        qDebug() << "[" << timestampText() << "] Deletion complete.";

        // What is left: folders, hidden entries, links themselves, files that could not be
        // deleted; never anything a link leads to.
        tree.removeAll();
    }
    // Checked once the folder is closed: where Windows deletes on close, that is when it goes.
    if (QDir(workFolder).exists())
        qWarning() << "Could not remove" << workFolder << "completely; what is left stays there.";

    platform::closeInstanceGuard(guard);
    return 0;
}
