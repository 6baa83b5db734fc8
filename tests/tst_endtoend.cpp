// Runs the built kestrin on real temporary folders and checks what a user would see: the exit
// status, the console lines, the run log, and what is left on disk.

#include "endtoend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace endtoend;

namespace {

const int kExitFailure = 255;  // -1 as a process exit status

}  // namespace

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void completedRun();
    void secondInstanceWhileRunning();
    void refusedArguments_data();
    void refusedArguments();
    void missingFolder();
    void relocatedPathExists();
    void fileAsArgument();
    void undeletableFileIsReported();
    void noDiskToMeasure();

private:
    // A fresh folder name below home/cache, and where the run will move it.
    QString newTarget();
    QString relocatedOf(const QString &target) const;
    bool moveExpected() const;
    RunResult run(const QStringList &arguments);

    QScopedPointer<QTemporaryDir> home;  // the working directory of the runs
    QString driveRoot;                   // the mount point that holds home
    QStringList outsideHome;             // paths at the drive root to clear up afterwards
    int serial = 0;
};

void tst_EndToEnd::init()
{
    home.reset(new QTemporaryDir);
    QVERIFY(home->isValid());
    QVERIFY(QDir(home->path()).mkpath(QStringLiteral("cache")));
    driveRoot = QStorageInfo(home->path()).rootPath();
    if (!driveRoot.endsWith(QLatin1Char('/')))
        driveRoot += QLatin1Char('/');
}

void tst_EndToEnd::cleanup()
{
    for (const QString &path : qAsConst(outsideHome)) {
        QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else if (info.exists() || info.isSymLink())
            QFile::remove(path);
    }
    outsideHome.clear();
    home.reset();
}

QString tst_EndToEnd::newTarget()
{
    const QString name = QStringLiteral("kestrin-e2e-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    const QString target = home->filePath(QStringLiteral("cache/") + name);
    outsideHome.append(relocatedOf(target));
    return target;
}

QString tst_EndToEnd::relocatedOf(const QString &target) const
{
    return driveRoot + QFileInfo(target).fileName();
}

// The run moves the folder to the root of its filesystem when it may write there (as root, on
// CI); otherwise the move fails and it works in place.
bool tst_EndToEnd::moveExpected() const
{
    return QFileInfo(driveRoot).isWritable();
}

RunResult tst_EndToEnd::run(const QStringList &arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(KESTRIN_BINARY));
    process.setArguments(arguments);
    process.setWorkingDirectory(home->path());
    process.start();
    RunResult result;
    if (!process.waitForStarted() || !process.waitForFinished(300000))
        return result;
    result.exitCode = process.exitCode();
    result.lines = linesOf(process.readAllStandardError());
    // With nothing to delete the worker may be done before its priority is lowered; Qt then says
    // so itself, which is harmless and not the program's own message.
    result.lines.removeAll(QStringLiteral("QThread::setPriority: Cannot set priority, thread is not running"));
    readLog(home->path(), &result);
    return result;
}

void tst_EndToEnd::completedRun()
{
    QTemporaryDir outside;
    makeFile(outside.filePath(QStringLiteral("canary.txt")), "keep me");
    makeFile(outside.filePath(QStringLiteral("canary-dir/inside.txt")), "keep me too");

    const QString target = newTarget();
    QStringList planted;
    for (int i = 0; i < 20; ++i)
        planted << QStringLiteral("top%1.dat").arg(i);
    for (int i = 0; i < 230; ++i)
        planted << QStringLiteral("a/b%1/c/file %2.txt").arg(i % 7).arg(i);
    for (const QString &relative : qAsConst(planted))
        makeFile(target + QLatin1Char('/') + relative);
    makeFile(target + QStringLiteral("/.hidden"));
    makeFile(target + QStringLiteral("/.cache/inside.txt"));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("canary.txt")), target + QStringLiteral("/a/file-link")));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("canary-dir")), target + QStringLiteral("/dir-link")));

    // Arguments after the folder have no effect.
    const RunResult result = run({target, QStringLiteral("ignored"), QStringLiteral("--also-ignored")});
    QCOMPARE(result.exitCode, 0);

    const QString work = moveExpected() ? relocatedOf(target) : target;
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(work));
    QCOMPARE(fileContent(outside.filePath(QStringLiteral("canary.txt"))), QStringLiteral("keep me"));
    QCOMPARE(fileContent(outside.filePath(QStringLiteral("canary-dir/inside.txt"))), QStringLiteral("keep me too"));
    verifyRecords(result.log, target, 250);

    // The console, line by line, in the order of the run.
    const QStringList &lines = result.lines;
    QVERIFY(lines.size() >= 2 + 3 + 250 + 1);
    QCOMPARE(lines.first(), QStringLiteral("Move  \"%1\"  to  \"%2\"").arg(target, relocatedOf(target)));
    int at = 1;
    if (!moveExpected())
        QVERIFY2(exactly(QStringLiteral("MoveFile failed, error code: \\d+")).match(lines.at(at++)).hasMatch(),
                 qPrintable(lines.at(at - 1)));
    QVERIFY2(exactly(QStringLiteral("\\[ \"") + kTimestamp + QStringLiteral("\" \\] Total files to delete: 250   ")
                     + quoted(target) + QStringLiteral("   ") + quoted(work))
                 .match(lines.at(at)).hasMatch(), qPrintable(lines.at(at)));
    QVERIFY2(exactly(QStringLiteral("\\[ \"") + kTimestamp + QStringLiteral("\" \\] Deletion complete\\."))
                 .match(lines.last()).hasMatch(), qPrintable(lines.last()));

    int first = at + 1;
    // A machine without a physical disk to measure runs every batch at reading 0.
    const bool noCounter = lines.at(first).startsWith(QLatin1String("Failed to add PDH counter, status: -"));
    if (noCounter)
        ++first;
    QStringList deletedPaths;
    QStringList readings;
    readBatches(lines, first, lines.size() - 1, &deletedPaths, &readings);
    if (QTest::currentTestFailed())
        return;
    if (noCounter)
        QCOMPARE(readings.filter(exactly(QStringLiteral("0"))).size(), readings.size());
    const int batches = readings.size();
    QVERIFY2(batches >= 3 && batches <= 50, qPrintable(QString::number(batches)));

    QStringList expected;
    for (const QString &relative : qAsConst(planted))
        expected << work + QLatin1Char('/') + relative;
    expected.sort();
    deletedPaths.sort();
    QCOMPARE(deletedPaths, expected);  // every listed file once; no hidden file, no link
}

void tst_EndToEnd::secondInstanceWhileRunning()
{
    // The first run gets enough files for many batches; it is frozen once it has the guard and
    // has started deleting, so that the second start meets it whatever this machine's speed.
    const QString first = newTarget();
    for (int i = 0; i < 5000; ++i)
        makeFile(first + QStringLiteral("/f%1").arg(i));
    const QString second = newTarget();
    for (int i = 0; i < 20; ++i)
        makeFile(second + QStringLiteral("/g%1").arg(i));

    QProcess running;
    running.setProgram(QStringLiteral(KESTRIN_BINARY));
    running.setArguments({first});
    running.setWorkingDirectory(home->path());
    startAndHoldAfterTotal(&running);
    if (QTest::currentTestFailed())
        return;

    verifyTurnedAway(run({second}));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(QDir(second).entryList(QDir::Files).size(), 20);

    // A holder killed outright leaves no guard behind: the next run goes ahead.
    running.kill();
    QVERIFY(running.waitForFinished());
    const RunResult after = run({second});
    QCOMPARE(after.exitCode, 0);
    QVERIFY(!after.lines.filter(QStringLiteral("Deletion complete.")).isEmpty());
    QVERIFY(!QFileInfo::exists(second));
}

void tst_EndToEnd::refusedArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("warning");

    addSharedRefusals();
    QTest::newRow("link to a folder") << QStringList{QStringLiteral("LINK")}
                                      << QStringLiteral("Refused: \"LINK\" is a symbolic link or junction; name "
                                                        "the folder itself, not a link to it.");
    QTest::newRow("mount point") << QStringList{QStringLiteral("/proc")}
                                 << QStringLiteral("Refused: \"/proc\" is the root of a drive; name a folder below it.");
}

void tst_EndToEnd::refusedArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, warning);

    QTemporaryDir outside;
    makeFile(outside.filePath(QStringLiteral("keep.txt")), "keep me");
    const QString link = home->filePath(QStringLiteral("cache/link"));
    QVERIFY(QFile::link(outside.path(), link));
    arguments.replaceInStrings(QStringLiteral("LINK"), link);
    warning.replace(QStringLiteral("LINK"), link);

    const RunResult result = run(arguments);
    QCOMPARE(result.exitCode, kExitFailure);
    QCOMPARE(result.lines, QStringList{warning});
    QVERIFY(!result.logExists);
    QCOMPARE(fileContent(outside.filePath(QStringLiteral("keep.txt"))), QStringLiteral("keep me"));
    QVERIFY(QFileInfo(link).isSymLink());
}

void tst_EndToEnd::missingFolder()
{
    const QString target = newTarget();
    const RunResult result = run({target});
    QCOMPARE(result.exitCode, 0);
    verifyRecords(result.log, target, 0);
    QCOMPARE(result.lines.size(), 4);  // move, its failure, total, completion: no batch at all
    QCOMPARE(result.lines.at(1), QStringLiteral("MoveFile failed, error code: 2"));  // not found
    QVERIFY(result.lines.at(2).endsWith(QStringLiteral("] Total files to delete: 0   %1   %1").arg(inQuotes(target))));
    QVERIFY(!QFileInfo::exists(relocatedOf(target)));
}

void tst_EndToEnd::relocatedPathExists()
{
    if (!moveExpected())
        QSKIP("cannot write at the root of the filesystem that holds the temporary folder");
    const QString target = newTarget();
    for (int i = 0; i < 30; ++i)
        makeFile(target + QStringLiteral("/sub/f%1").arg(i));
    const QString relocated = relocatedOf(target);
    makeFile(relocated + QStringLiteral("/left-from-before.txt"), "earlier run");

    const RunResult result = run({target});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.lines.at(1), QStringLiteral("MoveFile failed, error code: 17"));  // exists
    verifyRecords(result.log, target, 30);
    QCOMPARE(result.lines.filter(QStringLiteral("[Deleted]: \"%1/sub/").arg(target)).size(), 30);
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(fileContent(relocated + QStringLiteral("/left-from-before.txt")), QStringLiteral("earlier run"));
}

void tst_EndToEnd::fileAsArgument()
{
    const QString target = newTarget();
    makeFile(target, "a file, not a folder");

    const RunResult result = run({target});
    QCOMPARE(result.exitCode, 0);
    verifyRecords(result.log, target, 0);
    QVERIFY(result.lines.filter(QStringLiteral("Disk usage:")).isEmpty());
    // The file is moved like a folder would be, and the final removal leaves it alone.
    const QString where = moveExpected() ? relocatedOf(target) : target;
    QCOMPARE(fileContent(where), QStringLiteral("a file, not a folder"));
}

// Sets or clears the immutable attribute, which stops even root from unlinking a file.
static bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

void tst_EndToEnd::undeletableFileIsReported()
{
    const QString target = newTarget();
    makeFile(target + QStringLiteral("/plain.txt"));
    makeFile(target + QStringLiteral("/stuck/locked.txt"), "cannot go");
    const QString work = moveExpected() ? relocatedOf(target) : target;
    const QString locked = work + QStringLiteral("/stuck/locked.txt");
    // An immutable file stops root; for anyone else a read-only folder does the same.
    const bool root = ::geteuid() == 0;
    if (root && !setImmutable(target + QStringLiteral("/stuck/locked.txt"), true))
        QSKIP("this filesystem has no immutable attribute");
    if (!root)
        QVERIFY(QFile::setPermissions(target + QStringLiteral("/stuck"), QFile::ReadOwner | QFile::ExeOwner));

    const RunResult result = run({target});
    if (root)
        setImmutable(locked, false);
    else
        QFile::setPermissions(work + QStringLiteral("/stuck"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(result.exitCode, 0);
    verifyRecords(result.log, target, 2);
    QVERIFY2(exactly(QStringLiteral("\\[Failed\\] to delete: ") + quoted(locked) + QStringLiteral("   \\d+  ms"))
                 .match(result.lines.filter(QStringLiteral("[Failed]")).value(0)).hasMatch(),
             qPrintable(result.lines.join(QLatin1Char('\n'))));
    QCOMPARE(result.lines.last(), QStringLiteral("Could not remove %1 completely; what is left stays there.").arg(inQuotes(work)));
    QCOMPARE(fileContent(locked), QStringLiteral("cannot go"));
    QVERIFY(!QFileInfo::exists(work + QStringLiteral("/plain.txt")));
}

void tst_EndToEnd::noDiskToMeasure()
{
    const QString target = newTarget();
    for (int i = 0; i < 150; ++i)
        makeFile(target + QStringLiteral("/f%1").arg(i));

    // An empty /sys/block, seen by this one run only.
    QProcess process;
    process.setWorkingDirectory(home->path());
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("mount -t tmpfs none /sys/block || exit 99; exec \"$0\" \"$1\""),
                   QStringLiteral(KESTRIN_BINARY), target});
    if (!process.waitForStarted() || !process.waitForFinished(300000))
        QSKIP("no unshare here");
    if (process.exitCode() != 0 && !QFileInfo::exists(home->filePath(QStringLiteral("kestrin.log"))))
        QSKIP("cannot make a private mount namespace here");

    QCOMPARE(process.exitCode(), 0);
    const QStringList lines = linesOf(process.readAllStandardError());
    QCOMPARE(lines.filter(QStringLiteral("Failed to add PDH counter")),
             QStringList{QStringLiteral("Failed to add PDH counter, status: -19")});  // ENODEV
    QCOMPARE(lines.filter(QStringLiteral("Disk usage:")),
             (QStringList{QStringLiteral("Disk usage: 0 %"), QStringLiteral("Disk usage: 0 %")}));
    QCOMPARE(lines.filter(QStringLiteral("[Deleted]:")).size(), 150);
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
