#include "deletion/progress.h"
#include "endtoend.h"

#include <QtTest>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace endtoend;

// The built program while something happens to it or to its folder in the middle of a run: a stop
// asked from outside, the folder moved away, a sub-tree moved out of it. Each run is frozen
// (SIGSTOP) once it has listed its files, the change is made, and then it goes on: what it does
// next does not depend on this machine's speed. Its folders are made below a fresh temporary
// folder; as root the run moves them to the root of that folder's filesystem, as it would any.
class tst_MidRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stopsCleanlyOnASignal_data();
    void stopsCleanlyOnASignal();
    void folderMovedAwayMidRun_data();
    void folderMovedAwayMidRun();
    void subtreeMovedOutMidRun();
    void subtreeCoveredByAMountMidRun();
    void subtreeRenamedInsideMidRun_data();
    void subtreeRenamedInsideMidRun();
    void stopDuringTheFinalRemoval();
    void stopDuringTheListing();
    void stopNamesTheFullPath();
    void hangUpWithTheConsoleGone();
    void subtreeRemovedByOthersMidRun_data();
    void subtreeRemovedByOthersMidRun();

private:
    QString newTarget();
    QString workFolderOf(const QString &target) const;
    // Starts the program on `target` and freezes it once it has listed its files (or printed
    // `marker`).
    void startHeld(QProcess *process, const QString &target, const char *marker = "Total files to delete");
    // Lets a frozen run go on; with `waitFirst`, once the time after which it checks the folders
    // on its way again (100 ms) has gone by.
    void resume(QProcess *process, bool waitFirst = true);

    QScopedPointer<QTemporaryDir> home;  // the working directory of the runs
    QString driveRoot;
    QStringList atDriveRoot;             // to clear up afterwards
    int serial = 0;
};


static int modeOf(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

void tst_MidRun::init()
{
    makeHome(&home, &driveRoot);
}

void tst_MidRun::cleanup()
{
    for (const QString &path : qAsConst(atDriveRoot))
        QDir(path).removeRecursively();
    atDriveRoot.clear();
    home.reset();
}

QString tst_MidRun::newTarget()
{
    const QString name = QStringLiteral("kestrin-midrun-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    const QString target = home->filePath(QStringLiteral("cache/") + name);
    atDriveRoot.append(driveRoot + name);
    return target;
}

// As root the run moves the folder to the root of its filesystem; anyone else may not write
// there, and the run works in place.
QString tst_MidRun::workFolderOf(const QString &target) const
{
    return QFileInfo(driveRoot).isWritable() ? driveRoot + QFileInfo(target).fileName() : target;
}

void tst_MidRun::startHeld(QProcess *process, const QString &target, const char *marker)
{
    process->setProgram(QStringLiteral(KESTRIN_BINARY));
    process->setArguments({target});
    process->setWorkingDirectory(home->path());
    startAndHoldAfterTotal(process, marker);
}

void tst_MidRun::resume(QProcess *process, bool waitFirst)
{
    if (waitFirst)
        QTest::qWait(150);
    QCOMPARE(::kill(pid_t(process->processId()), SIGCONT), 0);
}

// 2,000 files, enough for 20 batches of the table pace, in the folder and one below it.
static void plantFiles(const QString &target)
{
    for (int i = 0; i < 1500; ++i)
        makeFile(target + QStringLiteral("/f%1").arg(i));
    for (int i = 0; i < 500; ++i)
        makeFile(target + QStringLiteral("/sub/g%1").arg(i));
}

// A scheduler's stop, Ctrl+C, a closed terminal: the run finishes the file in hand, gives the
// folder its mode back, says where the rest is and how to go on, and ends with the status shells
// give a process the signal ended. Going on as it says finishes the job.
void tst_MidRun::stopsCleanlyOnASignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");

    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
    QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
    QTest::newRow("SIGHUP") << int(SIGHUP) << QStringLiteral("SIGHUP");
}

void tst_MidRun::stopsCleanlyOnASignal()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    const QString target = newTarget();
    plantFiles(target);
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 02770), 0);
    QProcess process;
    startHeld(&process, target);
    const QString work = workFolderOf(target);
    const int before = filesBelow(work);
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    resume(&process);
    const RunResult result = finishRun(&process, home->path());

    QCOMPARE(result.exitCode, 128 + signal);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString command = QStringLiteral("kestrin ") + work;
    QCOMPARE(result.lines.last(), QStringLiteral("Stopped by %1: what is left of %2 is at %3; to go on, run: %4")
                                      .arg(name, inQuotes(target), inQuotes(work), command));
    QVERIFY2(exactly(QStringLiteral("\\[") + kTimestamp + QStringLiteral("\\]")
                     + QRegularExpression::escape(QStringLiteral("Stopped by %1: what is left is at %2; to go on, run: %3")
                                                      .arg(name, work, command)))
                 .match(result.log.last()).hasMatch(),
             qPrintable(result.log.join(QLatin1Char('\n'))));
    QVERIFY(result.log.filter(QStringLiteral("complete")).isEmpty());
    // It stopped between two files: what it deleted has its lines, the rest is there.
    const int after = filesBelow(work);
    QVERIFY2(after > 0 && after <= before, qPrintable(QStringLiteral("%1 of %2").arg(after).arg(before)));
    QCOMPARE(result.lines.filter(QStringLiteral("[Deleted]")).size() + after, 2000);
    // The summary counts what stays as staying, and says where.
    QCOMPARE(result.summary.size(), 2);
    QVERIFY2(result.summary.at(0).endsWith(QStringLiteral("; stopped: %1 listed files and the rest of the folder stay at %2.")
                                               .arg(groupedNumber(after), inQuotes(work))),
             qPrintable(result.summary.at(0)));
    // The fields count the folder itself among what stayed: a stop always leaves it.
    QVERIFY2(result.summary.at(1).endsWith(QStringLiteral(" stayed=%1 stopped=1 others=0").arg(after + 1)), qPrintable(result.summary.at(1)));
    QCOMPARE(QString::number(modeOf(work), 8), QStringLiteral("2770"));

    QProcess again;
    again.setProgram(QStringLiteral(KESTRIN_BINARY));
    again.setArguments({work});
    again.setWorkingDirectory(home->path());
    again.start();
    const RunResult finished = finishRun(&again, home->path());
    QCOMPARE(finished.exitCode, 0);
    QVERIFY(!QFileInfo::exists(work));
}

// Someone moves the folder away while it is being emptied (to rescue it, or by renaming it where
// it stands): nothing more in it is deleted, not even what is put into it afterwards, the run
// says where it was last, gives it its mode back and ends with 1.
void tst_MidRun::folderMovedAwayMidRun_data()
{
    QTest::addColumn<bool>("beside");  // renamed where it stands; otherwise moved into home

    QTest::newRow("rescued into another folder") << false;
    QTest::newRow("renamed where it stands") << true;
}

void tst_MidRun::folderMovedAwayMidRun()
{
    QFETCH(bool, beside);
    const QString target = newTarget();
    plantFiles(target);
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 02750), 0);
    QProcess process;
    startHeld(&process, target);
    const QString work = workFolderOf(target);
    const QString rescued = beside ? work + QStringLiteral("-renamed") : home->filePath(QStringLiteral("rescued"));
    if (beside)
        atDriveRoot.append(rescued);
    const int before = filesBelow(work);
    QVERIFY(QDir().rename(work, rescued));
    makeFile(rescued + QStringLiteral("/new.txt"), "new");
    makeFile(rescued + QStringLiteral("/new-folder/inner.txt"), "new");
    // At once: the folder's place is checked before every file.
    resume(&process, false);
    const RunResult result = finishRun(&process, home->path());

    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.lines.last(), QStringLiteral("Stopped: %1 was moved away from where kestrin put it; nothing more is "
                                                 "deleted, and what is left of it stays wherever it was moved.")
                                      .arg(inQuotes(work)));
    // The summary says the rest stays where it was moved, not where kestrin had put it.
    QVERIFY2(result.summary.value(0).endsWith(QStringLiteral(" stay wherever the folder was moved.")), qPrintable(result.summary.value(0)));
    QVERIFY2(result.summary.value(1).contains(QStringLiteral(" stopped=1 ")), qPrintable(result.summary.value(1)));
    QVERIFY(result.log.last().endsWith(QStringLiteral("]Stopped: %1 was moved away; nothing more was deleted").arg(work)));
    QCOMPARE(filesBelow(rescued), before + 2);
    QCOMPARE(fileContent(rescued + QStringLiteral("/new-folder/inner.txt")), QStringLiteral("new"));
    QCOMPARE(QString::number(modeOf(rescued), 8), QStringLiteral("2750"));
    QVERIFY(result.lines.filter(QStringLiteral("[Failed]")).isEmpty());
}

// A sub-tree moved out of the folder while the run works in it is left alone, also the folders
// below it that the run has not entered yet, though the run still holds the folders above them
// open; the rest goes.
void tst_MidRun::subtreeMovedOutMidRun()
{
    const QString target = newTarget();
    for (int folder = 0; folder < 20; ++folder)
        for (int i = 0; i < 100; ++i)
            makeFile(target + QStringLiteral("/b/s%1/g%2").arg(folder).arg(i));
    makeFile(target + QStringLiteral("/.hidden"));
    QProcess process;
    // Once it has deleted a file, it works inside b: every file is there.
    startHeld(&process, target, "[Deleted]");
    const QString work = workFolderOf(target);
    const QString rescued = home->filePath(QStringLiteral("rescued-b"));
    const int before = filesBelow(work + QStringLiteral("/b"));
    QVERIFY(QDir().rename(work + QStringLiteral("/b"), rescued));
    resume(&process);
    const RunResult result = finishRun(&process, home->path());

    QCOMPARE(filesBelow(rescued), before);
    QVERIFY(before >= 1000);
    QCOMPARE(QDir(rescued).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 20);
    // The rest of the folder went, and with it the folder itself; what was moved out is named as
    // what stayed, once, and the run ends with 1.
    QVERIFY(!QFileInfo::exists(work));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.lines.filter(QStringLiteral("Left alone:")),
             QStringList{QStringLiteral("Left alone: %1 was moved out of the folder while kestrin worked in it.")
                             .arg(inQuotes(work + QStringLiteral("/b")))});
    QVERIFY(result.lines.filter(QStringLiteral("[Gone]")).isEmpty());
    QCOMPARE(result.lines.mid(result.lines.size() - 3),
             (QStringList{QStringLiteral("Not removed: 1 entry stayed; the first with their reasons:"),
                          QStringLiteral("  %1: moved out of the folder during the run").arg(inQuotes(work + QStringLiteral("/b"))),
                          QStringLiteral("Removed %1 but not all it held: what is named above was moved out of it during the run.")
                              .arg(inQuotes(work))}));
}

// A mount made on a sub-folder while the run works in it hides what it holds where it stands:
// neither gone nor removed, it stays, named, with exit 1; nothing in the mounted folder is touched.
void tst_MidRun::subtreeCoveredByAMountMidRun()
{
    if (::geteuid() != 0)
        QSKIP("mounting a folder needs root");
    const QString target = newTarget();
    for (int folder = 0; folder < 3; ++folder)
        for (int i = 0; i < 300; ++i)
            makeFile(target + QStringLiteral("/b/s%1/g%2").arg(folder).arg(i));
    const QString cover = home->filePath(QStringLiteral("cover"));
    makeFile(cover + QStringLiteral("/theirs.txt"), "theirs");
    QProcess process;
    startHeld(&process, target, "[Deleted]");
    const QString work = workFolderOf(target);
    const int before = filesBelow(work + QStringLiteral("/b"));
    const QByteArray covered = QFile::encodeName(work + QStringLiteral("/b"));
    QVERIFY(::mount(QFile::encodeName(cover).constData(), covered.constData(), nullptr, MS_BIND, nullptr) == 0);
    resume(&process);
    const RunResult result = finishRun(&process, home->path());
    QCOMPARE(fileContent(cover + QStringLiteral("/theirs.txt")), QStringLiteral("theirs"));
    QVERIFY(::umount(covered.constData()) == 0);

    QCOMPARE(filesBelow(work + QStringLiteral("/b")), before);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.lines.filter(QStringLiteral("Left alone:")),
             QStringList{QStringLiteral("Left alone: %1 was covered by a mount while kestrin worked in it; nothing under the mount is touched.")
                             .arg(inQuotes(work + QStringLiteral("/b")))});
    QVERIFY(result.lines.filter(QStringLiteral("[Gone]")).isEmpty());
    // Named once as what stays: the mount point the final removal does not enter.
    QCOMPARE(result.lines.filter(QStringLiteral("  %1: ").arg(inQuotes(work + QStringLiteral("/b")))).size(), 1);
    QVERIFY2(result.summary.value(1).contains(QStringLiteral(" gone=0 ")), qPrintable(result.summary.value(1)));
}

// A sub-tree renamed inside the folder (b to b.SAVE), while the deletion works in it or before it
// comes there: it never left the folder, so nothing is "left alone" and nothing stays; the final
// removal takes it, and the summary counts each file once, as removed.
void tst_MidRun::subtreeRenamedInsideMidRun_data()
{
    QTest::addColumn<QByteArray>("heldAt");
    QTest::newRow("while the deletion works in it") << QByteArray("[Deleted]");
    QTest::newRow("before the deletion comes there") << QByteArray("Total files to delete");
}

void tst_MidRun::subtreeRenamedInsideMidRun()
{
    QFETCH(QByteArray, heldAt);
    const QString target = newTarget();
    for (int folder = 0; folder < 10; ++folder)
        for (int i = 0; i < 100; ++i)
            makeFile(target + QStringLiteral("/b/s%1/g%2").arg(folder).arg(i));
    makeFile(target + QStringLiteral("/.hidden"));
    QProcess process;
    startHeld(&process, target, heldAt.constData());
    const QString work = workFolderOf(target);
    QVERIFY(QDir().rename(work + QStringLiteral("/b"), work + QStringLiteral("/b.SAVE")));
    resume(&process);
    const RunResult result = finishRun(&process, home->path());

    const QString console = result.lines.join(QLatin1Char('\n'));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!QFileInfo::exists(work));
    QVERIFY2(result.lines.filter(QStringLiteral("Left alone:")).isEmpty(), qPrintable(console));
    QVERIFY2(result.lines.filter(QStringLiteral("Not removed:")).isEmpty(), qPrintable(console));
    QVERIFY2(result.lines.filter(QStringLiteral("[Failed]")).isEmpty(), qPrintable(console));
    QCOMPARE(result.summary.size(), 2);
    QVERIFY2(result.summary.at(0).endsWith(QStringLiteral("; nothing stayed.")), qPrintable(result.summary.at(0)));
    QVERIFY2(exactly(QStringLiteral("Summary: files=1000 folders=12 bytes=\\d+ seconds=[\\d.]+ files_per_second=\\d+ gone=0 failed=0 "
                                    "stayed=0 stopped=0 others=1"))
                 .match(result.summary.at(1)).hasMatch(), qPrintable(result.summary.at(1)));
}

// A stop while the final removal takes what was not listed (here thousands of hidden files): it
// ends before the next entry, and the summary says that something stayed, though every listed
// file went: the folder itself at least, with the rest of what it holds not counted.
void tst_MidRun::stopDuringTheFinalRemoval()
{
    const QString target = newTarget();
    makeFile(target + QStringLiteral("/listed.txt"));
    for (int i = 0; i < 3000; ++i)
        makeFile(target + QStringLiteral("/.cache/h%1").arg(i));
    QProcess process;
    startHeld(&process, target, "Deletion complete");
    const QString work = workFolderOf(target);
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    resume(&process, false);
    const RunResult result = finishRun(&process, home->path());

    QCOMPARE(result.exitCode, 128 + SIGTERM);
    QVERIFY(filesBelow(work) > 0);
    QCOMPARE(result.summary.size(), 2);
    QVERIFY2(result.summary.at(0).endsWith(QStringLiteral("; stopped: 0 listed files and the rest of the folder stay at %1.")
                                               .arg(inQuotes(work))),
             qPrintable(result.summary.at(0)));
    QVERIFY2(exactly(QStringLiteral("Summary: files=1 folders=0 bytes=\\d+ seconds=[\\d.]+ files_per_second=\\d+ gone=0 failed=0 "
                                    "stayed=1 stopped=1 others=\\d+"))
                 .match(result.summary.at(1)).hasMatch(), qPrintable(result.summary.at(1)));
}

// A stop while the folder is listed ends the run there, and the run still ends with its summary.
void tst_MidRun::stopDuringTheListing()
{
    const QString target = newTarget();
    for (int folder = 0; folder < 200; ++folder)
        for (int i = 0; i < 50; ++i)
            makeFile(target + QStringLiteral("/d%1/f%2").arg(folder).arg(i));
    QProcess process;
    // The move comes just before the listing.
    startHeld(&process, target, "Move ");
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    resume(&process, false);
    const RunResult result = finishRun(&process, home->path());

    QCOMPARE(result.exitCode, 128 + SIGTERM);
    QCOMPARE(result.summary.size(), 2);
    QVERIFY2(result.summary.at(1).contains(QStringLiteral(" stopped=1 ")), qPrintable(result.summary.at(1)));
    QVERIFY(filesBelow(workFolderOf(target)) > 0);
}

// A folder given by a relative path: where the rest is, and the command that goes on, name it by
// its full path, which works from any working directory.
void tst_MidRun::stopNamesTheFullPath()
{
    const QString target = newTarget();
    plantFiles(target);
    const QString name = QFileInfo(target).fileName();
    const QString from = home->filePath(QStringLiteral("cache"));
    QProcess process;
    process.setProgram(QStringLiteral(KESTRIN_BINARY));
    process.setArguments({name});
    process.setWorkingDirectory(from);
    startAndHoldAfterTotal(&process);
    const QString work = workFolderOf(target);
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    resume(&process, false);
    const RunResult result = finishRun(&process, from);

    QCOMPARE(result.exitCode, 128 + SIGTERM);
    QCOMPARE(result.lines.last(), QStringLiteral("Stopped by SIGTERM: what is left of %1 is at %2; to go on, run: kestrin %3")
                                      .arg(inQuotes(name), inQuotes(work), work));
}

// The terminal hung up: SIGHUP stops the run, and the console's writes fail from then on. That is
// what the stop already says, not news for the log.
void tst_MidRun::hangUpWithTheConsoleGone()
{
    const QString target = newTarget();
    plantFiles(target);
    QProcess process;
    startHeld(&process, target);
    process.closeReadChannel(QProcess::StandardError);  // the console is gone
    QCOMPARE(::kill(pid_t(process.processId()), SIGHUP), 0);
    resume(&process, false);
    const RunResult result = finishRun(&process, home->path());

    QCOMPARE(result.exitCode, 128 + SIGHUP);
    QVERIFY2(result.log.last().contains(QStringLiteral("Stopped by SIGHUP")), qPrintable(result.log.join(QLatin1Char('\n'))));
    QVERIFY2(result.log.filter(QStringLiteral("Console output failed")).isEmpty(), qPrintable(result.log.join(QLatin1Char('\n'))));
}

// Someone else removes the sub-tree the deletion works in: what it held is gone, as a file someone
// else removed is; nothing is a failure, nothing is left alone, and the run ends with 0.
void tst_MidRun::subtreeRemovedByOthersMidRun_data()
{
    QTest::addColumn<QString>("below");  // the folders between b and the files
    QTest::newRow("near the top") << QString();
    // Deeper than the 16 levels the deletion keeps open.
    QString deep;
    for (int level = 0; level < 20; ++level)
        deep += QStringLiteral("/d%1").arg(level);
    QTest::newRow("20 levels down") << deep;
}

void tst_MidRun::subtreeRemovedByOthersMidRun()
{
    QFETCH(QString, below);
    const QString target = newTarget();
    const QString inside = QStringLiteral("/a/b/c/e/f/g/h/i/j/k/l/m/n/o/p/q/r");  // 17 levels
    const QString top = below.isEmpty() ? QStringLiteral("/b") : inside;
    for (int folder = 0; folder < 20; ++folder)
        for (int i = 0; i < 100; ++i)
            makeFile(target + top + below + QStringLiteral("/s%1/g%2").arg(folder).arg(i));
    QProcess process;
    startHeld(&process, target, "[Deleted]");
    const QString work = workFolderOf(target);
    // Deep, the folder removed is at level 20, one the deletion let go: it is told removed by
    // the innermost folder, which it holds.
    const QString removed = work + (below.isEmpty() ? top : inside + QStringLiteral("/d0/d1/d2"));
    const int before = filesBelow(removed);
    QVERIFY(QDir(removed).removeRecursively());
    resume(&process);
    const RunResult result = finishRun(&process, home->path());

    const QString console = result.lines.join(QLatin1Char('\n'));
    QVERIFY(before >= 1000);
    QVERIFY(!QFileInfo::exists(work));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.lines.filter(QStringLiteral("Left alone:")).isEmpty(), qPrintable(console));
    QVERIFY2(result.lines.filter(QStringLiteral("[Failed]")).isEmpty(), qPrintable(console));
    QVERIFY2(result.summary.value(1).contains(QStringLiteral(" failed=0 stayed=0")), qPrintable(result.summary.value(1)));
    QVERIFY2(!result.summary.value(1).contains(QStringLiteral(" gone=0 ")), qPrintable(result.summary.value(1)));
}

QTEST_GUILESS_MAIN(tst_MidRun)
#include "tst_midrun.moc"
