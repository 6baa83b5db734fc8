// Runs the built kestrin on real temporary folders and checks what a user would see: the exit
// status, the console lines, the run log, and what is left on disk.

#include "endtoend.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace endtoend;

static QString escapedForPrintf(const QByteArray &bytes);

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void completedRun();
    void hiddenFilesArePacedToo();
    void secondInstanceWhileRunning();
    void refusedArguments_data();
    void refusedArguments();
    void missingFolder();
    void dryRun_data();
    void dryRun();
    void relocatedPathExists();
    void undeletableFileIsReported();
    void largeFilesOthersUseStayWhole_data();
    void largeFilesOthersUseStayWhole();
    void quietRun();
    void noDiskToMeasure();
    void adaptiveWithoutADiskOfItsOwn_data();
    void adaptiveWithoutADiskOfItsOwn();
    void namesAndPathForms_data();
    void namesAndPathForms();
    void mountsInsideAreLeftAlone_data();
    void mountsInsideAreLeftAlone();
    void privateWhileItWaits();
    void fullDiskUnderTheRunLog();
    void helpAndVersion_data();
    void helpAndVersion();
    void openFileLimit_data();
    void openFileLimit();
    void consoleIntoAClosedPipe();
    void consoleIntoASlowNonBlockingPipe();
    void stopWithTheConsoleFull_data();
    void stopWithTheConsoleFull();
    void chrootWhoseRootIsAPlainFolder();
    void unreachableForItsUser_data();
    void unreachableForItsUser();
    void unreadableSubfolderForItsUser();
    void folderItselfStays();
    void noWorkerThread();
    void readOnlyFilesystem_data();
    void readOnlyFilesystem();
    void rerunAtTheDriveRoot();
    void modeBackWhenTheMoveFails_data();
    void modeBackWhenTheMoveFails();
    void workingDirectoryInside_data();
    void workingDirectoryInside();

private:
    // A fresh folder name below home/cache, and where the run will move it.
    QString newTarget();
    QString relocatedOf(const QString &target) const;
    bool moveExpected() const;
    RunResult run(const QStringList &arguments);
    RunResult runThroughShell(const QString &script, const QStringList &arguments);
    // Runs `script` with sh as root in a mount namespace of its own, from home ($0 is the program,
    // then `arguments`); false when that cannot be made here (the script exits 99 for that too).
    bool runInOwnMounts(QProcess *process, const QString &script, const QStringList &arguments);
    // Root runs the program as nobody, so that the system's rights apply to it; anyone else runs
    // it as themselves. giveToUnprivileged makes that user the owner of `path` and all it holds.
    RunResult runAsUnprivileged(const QStringList &arguments, const QString &workingDirectory);
    bool giveToUnprivileged(const QString &path);
    // Starts the program on `target` from home, its standard error `errorFd` (which a QProcess
    // cannot hand it as it is); the child's pid, or 0.
    pid_t spawnWithStandardError(const QString &target, int errorFd);

    QScopedPointer<QTemporaryDir> home;  // the working directory of the runs
    QString driveRoot;                   // the mount point that holds home
    QStringList outsideHome;             // paths at the drive root to clear up afterwards
    QList<QByteArray> rawLeftovers;      // the same, as bytes that need not be valid text
    bool keepHome = false;               // set when home may still hold something mounted
    int serial = 0;
};

void tst_EndToEnd::init()
{
    makeHome(&home, &driveRoot);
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
    if (keepHome) {
        qWarning("Left in place, since it may hold a mount: %s", qPrintable(home->path()));
        home->setAutoRemove(false);
        home.reset();
        keepHome = false;
        return;
    }
    // Qt cannot remove names that are not valid text, nor paths longer than PATH_MAX; rm can.
    QStringList raw{escapedForPrintf(QFile::encodeName(home->path()))};
    for (const QByteArray &path : qAsConst(rawLeftovers))
        raw << escapedForPrintf(path);
    rawLeftovers.clear();
    QProcess::execute(QStringLiteral("sh"), QStringList{QStringLiteral("-c"),
                      QStringLiteral("for p; do rm -rf -- \"$(printf '%b' \"$p\")\"; done"), QStringLiteral("sh")} + raw);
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

bool tst_EndToEnd::runInOwnMounts(QProcess *process, const QString &script, const QStringList &arguments)
{
    process->setWorkingDirectory(home->path());
    process->start(QStringLiteral("unshare"), QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                                          QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                          script, QStringLiteral(KESTRIN_BINARY)}
                                                  + arguments);
    return process->waitForStarted() && process->waitForFinished(300000) && process->exitCode() != 99;
}

RunResult tst_EndToEnd::run(const QStringList &arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(KESTRIN_BINARY));
    process.setArguments(arguments);
    process.setWorkingDirectory(home->path());
    process.start();
    return finishRun(&process, home->path());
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

    const RunResult result = run({target});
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
    // The completion line; after it only the final removal's batches may report the disk (it goes
    // at the same pace), however many the disk's state makes of them.
    const QRegularExpression completion = exactly(QStringLiteral("\\[ \"") + kTimestamp + QStringLiteral("\" \\] Deletion complete\\."));
    int complete = lines.size() - 1;
    while (complete > at && !completion.match(lines.at(complete)).hasMatch())
        --complete;
    QVERIFY2(completion.match(lines.at(complete)).hasMatch(), qPrintable(lines.join(QLatin1Char('\n'))));
    for (int after = complete + 1; after < lines.size(); ++after)
        QVERIFY2(lines.at(after).startsWith(QLatin1String("Disk usage: ")), qPrintable(lines.at(after)));

    int first = at + 1;
    // The worker names the disk it measures: the one that holds the folder.
    QVERIFY2(exactly(QStringLiteral("Disk time counter: \\\\PhysicalDisk\\([^)]+\\)\\\\% Disk Time")).match(lines.at(first)).hasMatch(),
             qPrintable(lines.at(first)));
    ++first;
    // A machine without a physical disk to measure runs every batch at reading 0.
    const bool noCounter = lines.at(first).startsWith(QLatin1String("Failed to read a disk's statistics, status: -"));
    if (noCounter)
        ++first;
    QStringList deletedPaths;
    QStringList readings;
    readBatches(lines, first, complete, &deletedPaths, &readings);
    if (QTest::currentTestFailed())
        return;
    if (noCounter)
        QCOMPARE(readings.filter(exactly(QStringLiteral("0"))).size(), readings.size());
    // The closing summary counts what went: the 250 listed files, apart from them the two hidden
    // ones and the two links the final removal took, and 17 folders with the work folder itself.
    QCOMPARE(result.summary.size(), 2);
    QVERIFY2(exactly(QStringLiteral("Summary: removed 250 files, 4 other entries and 17 folders \\([\\d.]+ [KMG]?i?B\\) in [\\d.]+ s, "
                                    "[\\d,]+ files/s; nothing stayed\\."))
                 .match(result.summary.at(0)).hasMatch(), qPrintable(result.summary.at(0)));
    QVERIFY2(exactly(QStringLiteral("Summary: files=250 folders=17 bytes=\\d+ seconds=[\\d.]+ files_per_second=\\d+ gone=0 failed=0 stayed=0 "
                                    "stopped=0 others=4"))
                 .match(result.summary.at(1)).hasMatch(), qPrintable(result.summary.at(1)));
    const int batches = readings.size();
    QVERIFY2(batches >= 3 && batches <= 50, qPrintable(QString::number(batches)));

    QStringList expected;
    for (const QString &relative : qAsConst(planted))
        expected << work + QLatin1Char('/') + relative;
    expected.sort();
    deletedPaths.sort();
    QCOMPARE(deletedPaths, expected);  // every listed file once; no hidden file, no link
}

// Where a refused run is tried. Were a refusal ever broken, the run would empty what it was
// given, as root: "/", a mount point, or ".." of its working directory, which for a working
// directory in the temporary folder is /tmp itself. So, as root, the run is made in a root of its
// own: a tmpfs mounted on a folder of `home` in a private mount namespace, entered with
// `unshare --root`. As the run sees it:
//   /keep.txt                      what a run on "/" would take
//   /home/keep.txt                 what a run on ".." would take
//   /home/work                     the working directory, two levels below that root
//   /home/work/cache/sub/keep.txt, report.txt, pipe, and link (to /outside, holding keep.txt)
//   /proc                          a mount point: a tmpfs of its own, holding keep.txt
//   /dev/null                      the system's, bound onto a file
//   /usr, /lib..., the program's folder: the system's, bound read-only (the program needs them
//                                  to start; another filesystem, which a run never enters)
// The namespace and its mounts go with the run. Every entry of that root (but the bound folders'
// insides) is listed before the run and after it, so that the test sees that nothing was touched.
//
// Not as root (no private mount namespace can be made), the same folders are made below
// home/scratch and the run starts in home/scratch/home/work: a broken refusal of ".." could then
// reach home/scratch/home only, never the temporary folder; but "/" and a real mount point cannot
// be given to the run safely, so those rows skip. A run not as root cannot move its folder to the
// drive root either, so that part of a broken refusal is not covered there.
struct ScratchRun {
    RunResult result;
    QString link;          // the link to a folder outside the working directory, as the run names it
    QStringList before;    // the scratch root's entries before the run ("type mode size path")
    QStringList after;     // and after it
    QString skipReason;    // set when the run could not be made where it harms nothing
};

static ScratchRun runInScratchRoot(const QString &home, QStringList arguments)
{
    ScratchRun scratch;
    // Arguments that name something outside the scratch folders need a root of their own.
    bool needsOwnRoot = false;
    for (const QString &argument : qAsConst(arguments))
        needsOwnRoot = needsOwnRoot || (argument.startsWith(QLatin1Char('/')) && argument != QLatin1String("/dev/null"));
    const QString root = QDir(home).filePath(QStringLiteral("scratch"));
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    // $0 the program, $1 the scratch root, $2 1 for a root of the run's own; then the arguments.
    const QString script = QString::fromLatin1(
        "kestrin=$0 root=$1 own=$2; shift 2\n"
        "if [ \"$own\" = 1 ]; then mount -t tmpfs -o mode=755 kestrin-scratch \"$root\" || exit 99; fi\n"
        "mkdir -p \"$root/home/work/cache/sub\" \"$root/outside\" \"$root/proc\" \"$root/dev\" || exit 99\n"
        "echo 'keep me' > \"$root/keep.txt\" && echo 'keep me' > \"$root/home/keep.txt\" || exit 99\n"
        "echo 'keep me' > \"$root/home/work/cache/sub/keep.txt\" || exit 99\n"
        "printf 'a file, not a folder' > \"$root/home/work/cache/report.txt\" || exit 99\n"
        "mkfifo -m 600 \"$root/home/work/cache/pipe\" || exit 99\n"
        "echo 'keep me' > \"$root/outside/keep.txt\" && ln -s ../../../outside \"$root/home/work/cache/link\" || exit 99\n"
        "if [ \"$own\" = 1 ]; then\n"
        "  mount -t tmpfs -o mode=755 kestrin-mounted \"$root/proc\" && echo 'keep me' > \"$root/proc/keep.txt\" || exit 99\n"
        "  : > \"$root/dev/null\" && mount --bind /dev/null \"$root/dev/null\" || exit 99\n"
        "  for folder in /usr /bin /sbin /lib /lib32 /lib64 /libx32 \"$(dirname \"$kestrin\")\"; do\n"
        "    if [ -L \"$folder\" ]; then ln -s \"$(readlink \"$folder\")\" \"$root$folder\" || exit 99\n"
        "    elif [ -d \"$folder\" ]; then mkdir -p \"$root$folder\" && mount --bind -o ro \"$folder\" \"$root$folder\" || exit 99; fi\n"
        "  done\n"
        "  run() { unshare --root=\"$root\" --wd=/home/work \"$kestrin\" \"$@\"; }\n"
        "  run --version > /dev/null || exit 98\n"
        "else\n"
        "  run() { (cd \"$root/home/work\" && exec \"$kestrin\" \"$@\"); }\n"
        "fi\n"
        "entries() {\n"
        "  (cd \"$root\" && { find . -mount -mindepth 1 -printf '%y %m %s %p\\n'\n"
        "                   [ \"$own\" = 0 ] || find ./proc -mindepth 1 -printf '%y %m %s %p\\n'; } | LC_ALL=C sort)\n"
        "}\n"
        "entries; echo --\n"
        "run \"$@\" > /dev/null; status=$?\n"
        "entries\n"
        "exit $status\n");
    const auto start = [&](bool ownRoot) {
        QStringList given = arguments;
        scratch.link = (ownRoot ? QString() : root) + QStringLiteral("/home/work/cache/link");
        given.replaceInStrings(QStringLiteral("LINK"), scratch.link);
        QProcess process;
        process.setWorkingDirectory(home);
        if (ownRoot)
            process.start(QStringLiteral("unshare"), QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                                                 QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                                 script, QStringLiteral(KESTRIN_BINARY), root, QStringLiteral("1")}
                                                         + given);
        else
            process.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral(KESTRIN_BINARY), root,
                                                             QStringLiteral("0")} + given);
        scratch.result = finishRun(&process, root + QStringLiteral("/home/work"));
        const QStringList listed = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
        const int separator = listed.indexOf(QStringLiteral("--"));
        scratch.before = listed.mid(0, separator);
        scratch.after = separator < 0 ? QStringList() : listed.mid(separator + 1);
        scratch.after.removeAll(QString());
        scratch.result.logExists = !scratch.after.filter(QStringLiteral(" ./home/work/kestrin.log")).isEmpty();
    };
    if (::geteuid() == 0) {
        start(true);
        const int status = scratch.result.exitCode;
        if (status != 99 && status != 98)
            return scratch;
        if (needsOwnRoot) {
            scratch.skipReason = status == 99 ? QStringLiteral("cannot make a private root for the run here")
                                              : QStringLiteral("the program does not start in a root made of this system's folders");
            return scratch;
        }
        QDir(root).removeRecursively();
        QDir().mkpath(root);
    } else if (needsOwnRoot) {
        scratch.skipReason = QStringLiteral("\"/\" and a mount point can be tried safely only in a root of the run's own, "
                                            "which needs root");
        return scratch;
    }
    start(false);
    return scratch;
}

// What the listing leaves out (hidden files, links, folders) goes at the same pace as the listed
// files: a tree of hidden files alone is removed in batches with their readings and pauses too,
// not in one go that the disk must take at once.
void tst_EndToEnd::hiddenFilesArePacedToo()
{
    const QString target = newTarget();
    for (int i = 0; i < 250; ++i)
        makeFile(target + QStringLiteral("/.cache/h%1").arg(i));
    const RunResult result = run({target});

    QCOMPARE(result.exitCode, 0);
    verifyRecords(result.log, target, 0);
    QVERIFY(result.lines.filter(QStringLiteral("[Deleted]")).isEmpty());
    // 251 removals, the folder .cache among them: batches of at most 100.
    const int batches = result.lines.filter(QStringLiteral("Disk usage:")).size();
    QVERIFY2(batches >= 3, qPrintable(result.lines.join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(moveExpected() ? relocatedOf(target) : target));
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

    const RunResult refused = run({second});
    verifyTurnedAway(refused);
    if (QTest::currentTestFailed())
        return;
    // The second run names the first: its process, its user and its command line.
    const passwd *user = ::getpwuid(::geteuid());
    QVERIFY(user);
    QCOMPARE(refused.lines.value(1), QStringLiteral("It is held by pid %1, user %2: %3 %4")
                                         .arg(running.processId())
                                         .arg(QString::fromLocal8Bit(user->pw_name), QStringLiteral(KESTRIN_BINARY), first));
    QCOMPARE(QDir(second).entryList(QDir::Files).size(), 20);

    // However many starts a scheduler makes meanwhile, each one is turned away at once (the
    // holder never accepts, so asking who it is must not wait for a place in its queue).
    for (int start = 0; start < 40; ++start) {
        const RunResult again = run({second});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.lines.value(0), kAlreadyRunning);
    }
    // A refused argument is refused as such, and not logged, while another instance runs ("/" in
    // a root of the run's own, see runInScratchRoot; the guard is the same there).
    const int records = run({second}).log.size();
    const RunResult bad = run({QStringLiteral("-rf")});
    QCOMPARE(bad.exitCode, kExitFailure);
    QCOMPARE(bad.log.size(), records);
    const ScratchRun rootRefused = runInScratchRoot(home->path(), {QStringLiteral("/")});
    if (rootRefused.skipReason.isEmpty()) {
        QCOMPARE(rootRefused.result.exitCode, kExitFailure);
        QVERIFY(!rootRefused.result.logExists);
        QCOMPARE(rootRefused.after, rootRefused.before);
    }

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
    addRefusal("link to a folder", QStringLiteral("LINK"), kIsLink);
    addRefusal("link, trailing separator", QStringLiteral("LINK/"), kIsLink);
    addRefusal("mount point", QStringLiteral("/proc"), kIsDriveRoot);
    addRefusal("filesystem root", QStringLiteral("/"), kIsDriveRoot);
    addRefusal("the working directory", QStringLiteral("."), kIsDotName);
    addRefusal("its parent", QStringLiteral(".."), kIsDotName);
    addRefusal("a folder, then dot", QStringLiteral("cache/."), kIsDotName);
    addRefusal("a folder, then dot-dot", QStringLiteral("cache/sub/.."), kIsDotName);
    addRefusal("a file", QStringLiteral("cache/report.txt"), kIsNotAFolder);
    addRefusal("a pipe", QStringLiteral("cache/pipe"), kIsNotAFolder);
    addRefusal("a device", QStringLiteral("/dev/null"), kIsNotAFolder);
}

// Each refusal touches nothing: not the folder named, not what it is in, not what a link leads
// to, and no run log; a pipe is not opened (the run would hang on it).
void tst_EndToEnd::refusedArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, warning);

    const ScratchRun scratch = runInScratchRoot(home->path(), arguments);
    if (!scratch.skipReason.isEmpty())
        QSKIP(qPrintable(scratch.skipReason));
    warning.replace(QStringLiteral("LINK"), scratch.link);
    verifyRefused(scratch.result, warning);
    for (const char *kept : {"./outside/keep.txt", "./home/keep.txt", "./home/work/cache/sub/keep.txt", "./home/work/cache/link"})
        QVERIFY2(!scratch.before.filter(QLatin1String(kept)).isEmpty(), kept);  // the scratch root was made
    QCOMPARE(scratch.after, scratch.before);
}

// --dry-run (-n): refused as a run is refused; otherwise it says where the folder would go, what
// it holds and how long the table pace would pause, and touches nothing: the folder stays where
// it is with all it holds, no log record is written, and no guard is taken (a run may hold it).
void tst_EndToEnd::dryRun_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--dry-run") << QStringLiteral("--dry-run");
    QTest::newRow("-n") << QStringLiteral("-n");
}

void tst_EndToEnd::dryRun()
{
    QFETCH(QString, option);
    const QString target = newTarget();
    for (int i = 0; i < 30; ++i)
        makeFile(target + QStringLiteral("/d%1/f%2").arg(i % 3).arg(i));
    makeFile(target + QStringLiteral("/.hidden"));
    makeFile(target + QStringLiteral("/.cache/inside.txt"));
    QVERIFY(QFile::link(home->filePath(QStringLiteral("cache")), target + QStringLiteral("/link")));
    const int before = filesBelow(target);

    const RunResult result = run({option, target});
    const QString console = result.lines.join(QLatin1Char('\n'));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!result.logExists);
    QVERIFY(result.summary.isEmpty());
    QCOMPARE(filesBelow(target), before);
    QVERIFY(!QFileInfo::exists(relocatedOf(target)));
    QCOMPARE(result.lines.value(0), QStringLiteral("Dry run: nothing is moved, deleted or logged; this is what a run would do."));
    QCOMPARE(result.lines.value(1), QStringLiteral("Would move %1 to %2 (if nothing stands there by then), and work on it there.")
                                        .arg(inQuotes(target), inQuotes(relocatedOf(target))));
    QVERIFY2(exactly(QStringLiteral("Would delete 30 listed files one by one, then leave to the final removal 3 other entries "
                                    "\\(2 hidden, 1 link, 0 devices, pipes or sockets\\), 4 folders and the folder itself: "
                                    "[\\d.]+ [KMG]?i?B freed\\."))
                 .match(result.lines.value(2)).hasMatch(), qPrintable(console));
    QVERIFY2(exactly(QStringLiteral("At the disk's busy time now \\([\\d.]+ %\\), the table pace would pause for about [\\d.]+ s in all "
                                    "for 38 removals, beside the time the removals themselves take\\."))
                 .match(result.lines.last()).hasMatch(), qPrintable(console));

    // Refused as a run is refused (here a file of the test's own).
    const QString file = home->filePath(QStringLiteral("cache/not-a-folder.txt"));
    makeFile(file);
    const RunResult refused = run({option, file});
    QCOMPARE(refused.exitCode, kExitFailure);
    QCOMPARE(refused.lines, QStringList{QStringLiteral("Refused: %1 %2").arg(inQuotes(file), QLatin1String(kIsNotAFolder))});
    QVERIFY(QFileInfo::exists(file));
}

void tst_EndToEnd::missingFolder()
{
    const QString target = newTarget();
    const RunResult result = run({target});
    QCOMPARE(result.exitCode, 0);
    verifyRecords(result.log, target, 0);
    // Move, its failure, total, the counter (disk 0's, by the name the system gives it, with no
    // folder to find a disk from), completion: no batch at all; the plain word that there was
    // nothing to remove, and the summary that every run ends with.
    QCOMPARE(result.lines.size(), 6);
    QCOMPARE(result.lines.at(5), QStringLiteral("Nothing to remove: %1 does not exist.").arg(inQuotes(target)));
    QCOMPARE(result.summary.size(), 2);
    QVERIFY2(result.summary.at(0).startsWith(QStringLiteral("Summary: removed 0 files and 0 folders (0 B) in ")), qPrintable(result.summary.at(0)));
    QVERIFY2(result.summary.at(0).endsWith(QStringLiteral("; nothing stayed.")), qPrintable(result.summary.at(0)));
    QVERIFY2(exactly(QStringLiteral("Summary: files=0 folders=0 bytes=0 seconds=[\\d.]+ files_per_second=0 gone=0 failed=0 stayed=0 "
                                    "stopped=0 others=0")).match(result.summary.at(1)).hasMatch(), qPrintable(result.summary.at(1)));
    QVERIFY2(exactly(QStringLiteral("Disk time counter: \\\\PhysicalDisk\\([a-z]\\w*\\)\\\\% Disk Time")).match(result.lines.at(3)).hasMatch(),
             qPrintable(result.lines.at(3)));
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

const char kNoImmutable[] = "this filesystem has no immutable attribute";

// Makes stuck/locked.txt below `target` impossible to delete: an immutable file stops root; for
// anyone else a read-only stuck/ does the same. Empty when done, else why not (kNoImmutable
// when the filesystem cannot).
static QString lockStuckFile(const QString &target)
{
    if (::geteuid() == 0)
        return setImmutable(target + QStringLiteral("/stuck/locked.txt"), true) ? QString() : QLatin1String(kNoImmutable);
    return QFile::setPermissions(target + QStringLiteral("/stuck"), QFile::ReadOwner | QFile::ExeOwner)
        ? QString()
        : QStringLiteral("could not make stuck/ read-only");
}

// Undoes lockStuckFile for the tree now at `work`.
static void unlockStuckFile(const QString &work)
{
    if (::geteuid() == 0)
        setImmutable(work + QStringLiteral("/stuck/locked.txt"), false);
    else
        QFile::setPermissions(work + QStringLiteral("/stuck"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_EndToEnd::undeletableFileIsReported()
{
    const QString target = newTarget();
    makeFile(target + QStringLiteral("/plain.txt"));
    makeFile(target + QStringLiteral("/stuck/locked.txt"), "cannot go");
    const QString work = moveExpected() ? relocatedOf(target) : target;
    const QString locked = work + QStringLiteral("/stuck/locked.txt");
    const QString notLocked = lockStuckFile(target);
    if (notLocked == QLatin1String(kNoImmutable))
        QSKIP(kNoImmutable);
    QVERIFY2(notLocked.isEmpty(), qPrintable(notLocked));

    const RunResult result = run({target});
    unlockStuckFile(work);

    QCOMPARE(result.exitCode, 1);
    verifyRecords(result.log, target, 2, true);
    // The failure names the system's reason; so does the summary of what stayed.
    const QString reason = ::geteuid() == 0 ? QStringLiteral("Operation not permitted") : QStringLiteral("Permission denied");
    QVERIFY2(exactly(QStringLiteral("\\[Failed\\] to delete: ") + quoted(locked) + QStringLiteral("   \\d+  ms \\(")
                     + reason + QStringLiteral("\\)"))
                 .match(result.lines.filter(QStringLiteral("[Failed]")).value(0)).hasMatch(),
             qPrintable(result.lines.join(QLatin1Char('\n'))));
    QVERIFY2(result.lines.contains(QStringLiteral("Not removed: 2 entries stayed; the first with their reasons:")),
             qPrintable(result.lines.join(QLatin1Char('\n'))));
    QVERIFY(result.lines.contains(QStringLiteral("  %1: %2").arg(inQuotes(locked), reason)));
    QCOMPARE(result.lines.last(), QStringLiteral("Could not remove %1 completely; what is left stays there.").arg(inQuotes(work)));
    QCOMPARE(fileContent(locked), QStringLiteral("cannot go"));
    QVERIFY(!QFileInfo::exists(work + QStringLiteral("/plain.txt")));
}

// Whatever the pace, a large file goes with its unlink: a reader that has it open goes on reading
// all of it after the run, and so does its other name outside the folder; one whose name cannot
// go stays whole. (Freeing a large file a part at a time, by shortening it, would cut it for
// whoever still reaches it in ways no check sees: a bind mount of it elsewhere, an O_PATH
// descriptor.)
void tst_EndToEnd::largeFilesOthersUseStayWhole_data()
{
    QTest::addColumn<QString>("pace");
    QTest::addColumn<QString>("other");  // who else has the file: "reader", "link", "stays" or nobody

    for (const QString &pace : {QStringLiteral("table"), QStringLiteral("adaptive")}) {
        for (const QString &other : {QStringLiteral("nobody"), QStringLiteral("reader"), QStringLiteral("link"), QStringLiteral("stays")})
            QTest::newRow(qPrintable(pace + QStringLiteral(", ") + other)) << pace << other;
    }
}

void tst_EndToEnd::largeFilesOthersUseStayWhole()
{
    QFETCH(QString, pace);
    QFETCH(QString, other);
    const QString target = newTarget();
    const QString large = target + QStringLiteral("/sub/large.bin");
    makeFile(large, QByteArray());
    // Over 64 MiB three times: a different byte in each MiB, so that any part cut off shows.
    const int mebibytes = 3 * 64 + 5;
    {
        QFile file(large);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < mebibytes; ++i)
            QCOMPARE(file.write(QByteArray(1 << 20, char(i % 251))), qint64(1 << 20));
    }
    QFile reader(large);
    const QString outside = home->filePath(QStringLiteral("outside.bin"));
    const QString work = moveExpected() ? relocatedOf(target) : target;
    if (other == QStringLiteral("reader"))
        QVERIFY(reader.open(QIODevice::ReadOnly));
    if (other == QStringLiteral("link"))
        QCOMPARE(::link(QFile::encodeName(large).constData(), QFile::encodeName(outside).constData()), 0);
    // Its folder refuses the removal of its name (the file itself stays writable).
    const bool root = ::geteuid() == 0;
    if (other == QStringLiteral("stays")) {
        if (root && !setImmutable(target + QStringLiteral("/sub"), true))
            QSKIP(kNoImmutable);
        if (!root)
            QVERIFY(QFile::setPermissions(target + QStringLiteral("/sub"), QFile::ReadOwner | QFile::ExeOwner));
    }

    const RunResult result = run({QStringLiteral("--pace=") + pace, QStringLiteral("--quiet"), target});
    if (other == QStringLiteral("stays")) {
        if (root)
            setImmutable(work + QStringLiteral("/sub"), false);
        else
            QFile::setPermissions(work + QStringLiteral("/sub"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QCOMPARE(result.exitCode, other == QStringLiteral("stays") ? 1 : 0);
    QCOMPARE(QFileInfo::exists(work), other == QStringLiteral("stays"));
    if (other == QStringLiteral("nobody"))
        return;
    QFile kept(other == QStringLiteral("stays") ? work + QStringLiteral("/sub/large.bin") : outside);
    QFile &whole = other == QStringLiteral("reader") ? reader : kept;
    if (!whole.isOpen())
        QVERIFY(whole.open(QIODevice::ReadOnly));
    QCOMPARE(whole.size(), qint64(mebibytes) << 20);
    for (int i = 0; i < mebibytes; ++i)
        QVERIFY2(whole.read(1 << 20) == QByteArray(1 << 20, char(i % 251)), qPrintable(QString::number(i)));
}

// --quiet: no line per file and no line per batch; a failure still says why, and the summary
// counts what went and what stayed.
void tst_EndToEnd::quietRun()
{
    const QString target = newTarget();
    for (int i = 0; i < 300; ++i)
        makeFile(target + QStringLiteral("/d%1/f%2").arg(i % 3).arg(i));
    makeFile(target + QStringLiteral("/.hidden"));
    makeFile(target + QStringLiteral("/big.bin"), QByteArray(64 * 1024, 'k'));
    // A second name for it: removing both frees its space once.
    QCOMPARE(::link(QFile::encodeName(target + QStringLiteral("/big.bin")).constData(),
                    QFile::encodeName(target + QStringLiteral("/d0/big-again.bin")).constData()), 0);
    makeFile(target + QStringLiteral("/stuck/locked.txt"), "cannot go");
    const QString work = moveExpected() ? relocatedOf(target) : target;
    const QString locked = work + QStringLiteral("/stuck/locked.txt");
    const QString notLocked = lockStuckFile(target);
    if (notLocked == QLatin1String(kNoImmutable))
        QSKIP(kNoImmutable);
    QVERIFY2(notLocked.isEmpty(), qPrintable(notLocked));

    const RunResult result = run({QStringLiteral("-q"), target});
    unlockStuckFile(work);

    const QString console = result.lines.join(QLatin1Char('\n'));
    QCOMPARE(result.exitCode, 1);
    verifyRecords(result.log, target, 303, true);
    QVERIFY2(result.lines.filter(QStringLiteral("[Deleted]")).isEmpty(), qPrintable(console));
    QVERIFY2(result.lines.filter(QStringLiteral("Disk usage:")).isEmpty(), qPrintable(console));
    QCOMPARE(result.lines.filter(QStringLiteral("[Failed] to delete: ")).size(), 1);
    QVERIFY2(result.lines.contains(QStringLiteral("Not removed: 2 entries stayed; the first with their reasons:")), qPrintable(console));
    QVERIFY(result.lines.size() < 20);
    QCOMPARE(result.summary.size(), 2);
    // 302 listed files and, apart from them, the hidden one went; the three folders that emptied
    // went, the work folder and stuck/ stayed with locked.txt.
    QVERIFY2(result.summary.at(0).startsWith(QStringLiteral("Summary: removed 302 files, 1 other entry and 3 folders (")),
             qPrintable(result.summary.at(0)));
    QVERIFY2(result.summary.at(0).endsWith(QStringLiteral("; 2 entries stayed (named above).")), qPrintable(result.summary.at(0)));
    const QRegularExpressionMatch fields = exactly(QStringLiteral("Summary: files=302 folders=3 bytes=(\\d+) seconds=[\\d.]+ "
                                                                  "files_per_second=\\d+ gone=0 failed=1 stayed=2 stopped=0 others=1"))
                                                .match(result.summary.at(1));
    QVERIFY2(fields.hasMatch(), qPrintable(result.summary.at(1)));
    QVERIFY(fields.captured(1).toLongLong() >= 64 * 1024);
    // 301 small files of a block at most, and big.bin once, not for each of its names.
    QVERIFY2(fields.captured(1).toLongLong() <= 301 * 4096 + 64 * 1024, qPrintable(result.summary.at(1)));
    QCOMPARE(fileContent(locked), QStringLiteral("cannot go"));
}

void tst_EndToEnd::noDiskToMeasure()
{
    const QString target = newTarget();
    for (int i = 0; i < 150; ++i)
        makeFile(target + QStringLiteral("/f%1").arg(i));

    // An empty /sys, seen by this one run only: no disk under the folder, and no disk 0.
    QProcess process;
    process.setWorkingDirectory(home->path());
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("mount -t tmpfs none /sys || exit 99; exec \"$0\" \"$1\""),
                   QStringLiteral(KESTRIN_BINARY), target});
    if (!process.waitForStarted() || !process.waitForFinished(300000))
        QSKIP("no unshare here");
    if (process.exitCode() != 0 && !QFileInfo::exists(home->filePath(QStringLiteral("kestrin.log"))))
        QSKIP("cannot make a private mount namespace here");

    QCOMPARE(process.exitCode(), 0);
    const QStringList lines = consoleLinesOf(process.readAllStandardError());
    QCOMPARE(lines.filter(QStringLiteral("Disk time counter:")),
             QStringList{QStringLiteral("Disk time counter: none; no physical disk was found, so every reading is 0")});
    QCOMPARE(lines.filter(QStringLiteral("Disk usage:")),
             (QStringList{QStringLiteral("Disk usage: 0 %"), QStringLiteral("Disk usage: 0 %")}));
    QCOMPARE(lines.filter(QStringLiteral("[Deleted]:")).size(), 150);
    QVERIFY(!QFileInfo::exists(target));
}

// A folder on a filesystem without a disk of its own: the table reads disk 0 as it always has,
// but the adaptive pace never takes an unrelated disk's signal for the folder's. A tmpfs keeps
// its files in memory, and nobody waits on its deletions: no pauses. An overlay's deletions land
// on its upper layer: the disk under that paces it; a btrfs filesystem is paced by the disks under
// its devices. The console says which.
void tst_EndToEnd::adaptiveWithoutADiskOfItsOwn_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("said");  // the "Pace:" line, as a pattern
    QTest::newRow("tmpfs") << QStringLiteral("mount -t tmpfs none \"$1\"")
                           << QRegularExpression::escape(QStringLiteral("Pace: adaptive; no disk: the folder's filesystem is "
                                                                        "held in memory (tmpfs), so nothing waits on its "
                                                                        "deletions; no pauses"));
    QTest::newRow("ramfs") << QStringLiteral("mount -t ramfs none \"$1\"")
                           << QRegularExpression::escape(QStringLiteral("Pace: adaptive; no disk: the folder's filesystem is "
                                                                        "held in memory (ramfs), so nothing waits on its "
                                                                        "deletions; no pauses"));
    QTest::newRow("overlay")
        << QStringLiteral("mkdir \"$1.lower\" \"$1.upper\" \"$1.work\" && "
                          "mount -t overlay none -o lowerdir=\"$1.lower\",upperdir=\"$1.upper\",workdir=\"$1.work\" \"$1\"")
        << QStringLiteral("Pace: adaptive; signal: average request time of [\\w, ]+ \\(under the overlay's upper layer\\)");
    QTest::newRow("btrfs")
        << QStringLiteral("truncate -s 300M \"$1.img\" && mkfs.btrfs -q \"$1.img\" >/dev/null 2>&1 && mount -o loop \"$1.img\" \"$1\"")
        << QStringLiteral("Pace: adaptive; signal: average request time of [\\w, ]+ \\(under the btrfs filesystem's devices\\)");
}

void tst_EndToEnd::adaptiveWithoutADiskOfItsOwn()
{
    QFETCH(QString, mount);
    QFETCH(QString, said);
    if (::geteuid() != 0)
        QSKIP("mounting needs root");
    const QString drive = home->filePath(QStringLiteral("drive"));
    QVERIFY(QDir().mkpath(drive));
    QProcess process;
    if (!runInOwnMounts(&process,
                        mount + QStringLiteral(" || exit 99; mkdir -p \"$1/cache/tree\" || exit 99; "
                                               "for i in $(seq 50); do : > \"$1/cache/tree/f$i\" || exit 99; done; "
                                               "exec \"$0\" --pace=adaptive \"$1/cache/tree\""),
                        {drive}))
        QSKIP("cannot mount in a private mount namespace here");
    QStringList summary;
    const QStringList lines = consoleLinesOf(process.readAllStandardError(), &summary);

    QCOMPARE(process.exitCode(), 0);
    const QStringList paceLines = lines.filter(QStringLiteral("Pace: adaptive"));
    QCOMPARE(paceLines.size(), 1);
    QVERIFY2(exactly(said).match(paceLines.first()).hasMatch(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.filter(QStringLiteral("[Deleted]:")).size(), 50);
    // In memory a run of 50 files can take less than a millisecond: its rate is still a rate.
    QCOMPARE(summary.size(), 2);
    QVERIFY2(exactly(QStringLiteral("Summary: files=50 .* files_per_second=[1-9]\\d* .*")).match(summary.at(1)).hasMatch(),
             qPrintable(summary.at(1)));
}

// The shell's printf turns the escapes back into the bytes, so that an argument reaches the
// program as bytes that are not valid text.
static QString escapedForPrintf(const QByteArray &bytes)
{
    QString escaped;
    for (const char c : bytes) {
        if (c > ' ' && c < 127 && c != '\\' && c != '%')
            escaped += QLatin1Char(c);
        else
            escaped += QStringLiteral("\\0%1").arg(uint(quint8(c)), 3, 8, QLatin1Char('0'));
    }
    return escaped;
}

static bool existsAsBytes(const QByteArray &path)
{
    struct stat status;
    return ::lstat(path.constData(), &status) == 0;
}

// Makes the file at the bytes `path`, and its folders, one component at a time (the path may be
// longer than PATH_MAX).
static bool makeRaw(const QByteArray &path, bool folder = false)
{
    int fd = ::open(path.startsWith('/') ? "/" : ".", O_RDONLY | O_DIRECTORY);
    const QList<QByteArray> parts = path.split('/');
    for (int i = 0; i < parts.size() && fd >= 0; ++i) {
        const QByteArray &part = parts.at(i);
        if (part.isEmpty())
            continue;
        if (i == parts.size() - 1 && !folder) {
            const int file = ::openat(fd, part.constData(), O_WRONLY | O_CREAT, 0600);
            ::close(fd);
            return file >= 0 && ::close(file) == 0;
        }
        ::mkdirat(fd, part.constData(), 0700);
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    return fd >= 0 && ::close(fd) == 0;
}

RunResult tst_EndToEnd::runThroughShell(const QString &script, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(home->path());
    process.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral(KESTRIN_BINARY)} + arguments);
    return finishRun(&process, home->path());
}

// Any name and any form of the path: the folder named, exactly, is emptied and removed, and
// nothing else.
void tst_EndToEnd::namesAndPathForms_data()
{
    QTest::addColumn<QByteArray>("name");       // the folder's own name; NAME is a fresh one
    QTest::addColumn<QByteArray>("parent");     // below the working directory
    QTest::addColumn<QByteArray>("argument");   // TARGET is the folder's path from the working directory
    QTest::addColumn<QList<QByteArray>>("files");  // below the folder
    QTest::addColumn<int>("descriptorLimit");   // 0: as it is

    const QList<QByteArray> plain{"a.txt", "sub/b.txt", ".hidden"};
    QTest::newRow("trailing separators") << QByteArray("NAME") << QByteArray("cache") << QByteArray("TARGET///") << plain << 0;
    QTest::newRow("absolute path") << QByteArray("NAME") << QByteArray("cache") << QByteArray("/HOME/TARGET") << plain << 0;
    QTest::newRow("dot components on the way") << QByteArray("NAME") << QByteArray("cache") << QByteArray("./cache/../TARGET") << plain << 0;
    QTest::newRow("name not valid text, a look-alike beside it")
        << QByteArray("NAME-\xff") << QByteArray("cache") << QByteArray("TARGET") << plain << 0;
    QTest::newRow("files and folders not valid text")
        << QByteArray("NAME") << QByteArray("cache") << QByteArray("TARGET")
        << QList<QByteArray>{"\xff.txt", "sub-\xfe/\x80\x81", "caf\xe9/\xe9t\xe9"} << 0;
    QTest::newRow("a folder called --help, after --") << QByteArray("--help") << QByteArray() << QByteArray("--|--help") << plain << 0;
    // A chain of `levels` folders "d" with a file a.txt at the bottom, and one every `every` levels.
    const auto deepChain = [](int levels, int every) {
        QByteArray path = "a.txt";
        QList<QByteArray> files{path};
        for (int level = 1; level <= levels; ++level) {
            path.prepend("d/");
            if (level % every == 0)
                files << path;
        }
        return files;
    };
    QTest::newRow("deeper than the descriptor limit") << QByteArray("NAME") << QByteArray("cache") << QByteArray("TARGET")
                                                      << deepChain(1100, 100) << 64;
    // Far deeper than the descriptors allow, and deep enough that a walk that went down from the
    // top again for each level on its way back up would not end within the run's time limit.
    QTest::newRow("20,000 levels deep, 128 open files") << QByteArray("NAME") << QByteArray("cache") << QByteArray("TARGET")
                                                       << deepChain(20000, 2000) << 128;
    QByteArray longParent = "cache";
    for (int i = 0; i < 22; ++i)
        longParent += "/" + QByteArray(200, 'p');
    QTest::newRow("path longer than PATH_MAX") << QByteArray("NAME") << longParent << QByteArray("TARGET") << plain << 0;
}

void tst_EndToEnd::namesAndPathForms()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, parent);
    QFETCH(QByteArray, argument);
    QFETCH(QList<QByteArray>, files);
    QFETCH(int, descriptorLimit);

    // The test's own escapes, \xNN, become bytes here.
    const auto bytes = [](QByteArray text) {
        QByteArray out;
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) == '\\' && text.mid(i + 1, 1) == "x") {
                out += char(text.mid(i + 2, 2).toInt(nullptr, 16));
                i += 3;
            } else {
                out += text.at(i);
            }
        }
        return out;
    };
    const QString fresh = QFileInfo(newTarget()).fileName();
    name = bytes(name).replace("NAME", QFile::encodeName(fresh));
    const QByteArray relative = parent.isEmpty() ? name : parent + "/" + name;
    const QByteArray homeBytes = QFile::encodeName(home->path());
    const QByteArray target = homeBytes + "/" + relative;
    for (const QByteArray &file : qAsConst(files))
        QVERIFY2(makeRaw(target + "/" + bytes(file)), bytes(file).constData());
    // A folder whose name reads the same once decoded, beside the one named: it must stay.
    const QByteArray lookAlike = QByteArray(target).replace("\xff", "\xef\xbf\xbd");
    if (lookAlike != target)
        QVERIFY(makeRaw(lookAlike + "/keep.txt"));
    const QByteArray relocated = QFile::encodeName(driveRoot) + name;
    rawLeftovers << relocated << QFile::encodeName(driveRoot + fresh) + "-\xef\xbf\xbd";

    QStringList arguments;
    for (QByteArray part : argument.split('|'))
        arguments << escapedForPrintf(part.replace("TARGET", relative).replace("HOME", homeBytes.mid(1)));
    const QString limit = descriptorLimit ? QStringLiteral("ulimit -n %1 || exit 98; ").arg(descriptorLimit) : QString();
    QString script = limit + QStringLiteral("exec \"$0\"");
    for (int i = 1; i <= arguments.size(); ++i)
        script += QStringLiteral(" \"$(printf '%b' \"$%1\")\"").arg(i);
    const RunResult result = runThroughShell(script, arguments);

    QCOMPARE(result.exitCode, 0);
    const int listed = int(std::count_if(files.cbegin(), files.cend(), [](const QByteArray &f) { return !f.startsWith('.'); }));
    QCOMPARE(result.lines.filter(QStringLiteral("[Deleted]:")).size(), listed);
    for (const QString &line : result.lines)
        QVERIFY2(!line.startsWith(QLatin1String("[Failed]")) && !line.startsWith(QLatin1String("Cannot"))
                     && !line.startsWith(QLatin1String("Could not")) && !line.startsWith(QLatin1String("Not entered")),
                 qPrintable(line));
    QCOMPARE(result.log.size(), 3);
    QVERIFY(result.log.at(1).endsWith(QStringLiteral("Total files to delete:%1").arg(listed)));
    if (moveExpected()) {
        // A byte that is no part of a character is shown as that byte, never as a replacement
        // character that another name would show too (the names here have only 0xff).
        QString shown = inQuotes(QFile::decodeName(relocated));
        shown.replace(QChar(0xfffd), QStringLiteral("\\xff"));
        QCOMPARE(result.lines.first().section(QStringLiteral("  to  "), 1), shown);
    }
    QVERIFY(!existsAsBytes(target));
    QVERIFY(!existsAsBytes(relocated));
    if (lookAlike != target)
        QVERIFY(existsAsBytes(lookAlike + "/keep.txt"));
}

// Another filesystem mounted inside the folder, or a bind mount of a folder from elsewhere, is
// neither listed, nor entered, nor emptied: it stays where it is mounted, and a warning names it.
void tst_EndToEnd::mountsInsideAreLeftAlone_data()
{
    QTest::addColumn<QString>("mount");  // the shell's command; $2 is the outside folder, $3 the mount point

    QTest::newRow("bind mount of an outside folder") << QStringLiteral("mount --bind \"$2\" \"$3\"");
    QTest::newRow("another filesystem") << QStringLiteral("mount -t tmpfs none \"$3\" && echo x > \"$3/inside\"");
}

void tst_EndToEnd::mountsInsideAreLeftAlone()
{
    QFETCH(QString, mount);
    if (::geteuid() != 0)
        QSKIP("mounting needs root");
    QTemporaryDir outside;
    makeFile(outside.filePath(QStringLiteral("keep.txt")), "keep me");
    makeFile(outside.filePath(QStringLiteral(".hidden-keep")), "keep me");
    makeFile(outside.filePath(QStringLiteral("deeper/keep.txt")), "keep me");
    const QString target = newTarget();
    makeFile(target + QStringLiteral("/a.txt"));
    makeFile(target + QStringLiteral("/sub/b.txt"));
    QVERIFY(QDir().mkpath(target + QStringLiteral("/sub/mnt")));

    // In a mount namespace of its own, so that the mount goes with the run.
    QProcess process;
    process.setWorkingDirectory(home->path());
    process.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                                              mount + QStringLiteral(" || exit 99; exec \"$0\" \"$1\""),
                                              QStringLiteral(KESTRIN_BINARY), target, outside.path(), target + QStringLiteral("/sub/mnt")});
    if (!process.waitForStarted() || !process.waitForFinished(300000) || process.exitCode() == 99)
        QSKIP("cannot mount in a private mount namespace here");
    const QStringList lines = consoleLinesOf(process.readAllStandardError());

    QCOMPARE(process.exitCode(), 1);  // the mount point stays, and the folder around it
    const QString work = moveExpected() ? relocatedOf(target) : target;
    const QString warning = QStringLiteral("Not entered: %1 is a mount point of another filesystem; it stays, with what it holds.")
                                .arg(inQuotes(work + QStringLiteral("/sub/mnt")));
    QVERIFY2(lines.contains(warning), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.filter(QStringLiteral("[Deleted]:")).size(), 2);
    QVERIFY(lines.filter(QStringLiteral("/sub/mnt/")).isEmpty());
    QCOMPARE(fileContent(outside.filePath(QStringLiteral("keep.txt"))), QStringLiteral("keep me"));
    QCOMPARE(fileContent(outside.filePath(QStringLiteral(".hidden-keep"))), QStringLiteral("keep me"));
    QCOMPARE(fileContent(outside.filePath(QStringLiteral("deeper/keep.txt"))), QStringLiteral("keep me"));
    // The mount point could not go while mounted, so the folder stays with it, and says so.
    QCOMPARE(lines.last(), QStringLiteral("Could not remove %1 completely; what is left stays there.").arg(inQuotes(work)));
    QVERIFY(QFileInfo(work + QStringLiteral("/sub/mnt")).isDir());
    QVERIFY(!QFileInfo::exists(work + QStringLiteral("/a.txt")));
}

// Root moves a folder out of a parent that only its owner may enter: at the drive root it is
// private to its owner for as long as the run lasts.
// Starts a run on `target` in `workingDirectory`, holds it once its total is out, looks at `path`
// while it is held, and lets it go on. False when `path` was not there.
static bool statWhileHeld(QProcess *running, const QString &target, const QString &path, struct stat *status,
                          const QString &workingDirectory)
{
    running->setProgram(QStringLiteral(KESTRIN_BINARY));
    running->setArguments({target});
    running->setWorkingDirectory(workingDirectory);
    startAndHoldAfterTotal(running);
    if (QTest::currentTestFailed())
        return false;
    const bool found = ::stat(QFile::encodeName(path).constData(), status) == 0;
    ::kill(pid_t(running->processId()), SIGCONT);
    return found;
}

void tst_EndToEnd::privateWhileItWaits()
{
    if (!moveExpected())
        QSKIP("cannot write at the root of the filesystem that holds the temporary folder");
    const QString target = newTarget();
    for (int i = 0; i < 3000; ++i)
        makeFile(target + QStringLiteral("/mail%1").arg(i));
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(QFileInfo(target).absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QProcess running;
    struct stat status;
    const bool found = statWhileHeld(&running, target, relocatedOf(target), &status, home->path());
    if (QTest::currentTestFailed())
        return;
    QVERIFY(running.waitForFinished(300000));
    QVERIFY(found);
    QCOMPARE(int(status.st_mode & 07777), 0700);
    QVERIFY(!QFileInfo::exists(relocatedOf(target)));
}

// The working directory's filesystem is full but for inodes: the run log is created and takes
// no record, and each lost record is reported on the console; the run itself goes on.
void tst_EndToEnd::fullDiskUnderTheRunLog()
{
    if (::geteuid() != 0)
        QSKIP("mounting needs root");
    const QString target = newTarget();
    for (int i = 0; i < 5; ++i)
        makeFile(target + QStringLiteral("/f%1").arg(i));
    const QString full = home->filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(full));

    QProcess process;
    process.setWorkingDirectory(home->path());
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                   // An earlier record ends just short of a page, so that a new one would be cut at
                   // the page's end; the disk is then filled up.
                   QStringLiteral("mount -t tmpfs -o size=16k none \"$1\" || exit 99; cd \"$1\" || exit 99; "
                                  "head -c 4086 /dev/zero | tr '\\\\0' x > kestrin.log; echo >> kestrin.log; "
                                  "cat /dev/zero > fill 2>/dev/null; \"$0\" \"$2\"; status=$?; wc -c < kestrin.log; exit $status"),
                   QStringLiteral(KESTRIN_BINARY), full, target});
    if (!process.waitForStarted() || !process.waitForFinished(300000) || process.exitCode() == 99)
        QSKIP("cannot mount in a private mount namespace here");
    const QStringList lines = consoleLinesOf(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(lines.filter(QStringLiteral("无法打开文件进行写入：")),
             QStringList(QVector<QString>(3, QStringLiteral("无法打开文件进行写入： \"No space left on device\"")).toList()));
    QCOMPARE(lines.filter(QStringLiteral("[Deleted]:")).size(), 5);
    QVERIFY(!QFileInfo::exists(target));
    // No record went out in part: the log is as it was.
    QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray("4087"));
}

// Asking for help or the version prints it and touches nothing, a folder of that name included;
// after "--" that name is a folder like any other.
void tst_EndToEnd::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("firstLine");

    QTest::newRow("--help") << QStringLiteral("--help") << QStringLiteral("Usage: kestrin [--quiet] [--dry-run] [--pace=table|adaptive] [--] <directoryPath>");
    QTest::newRow("-h") << QStringLiteral("-h") << QStringLiteral("Usage: kestrin [--quiet] [--dry-run] [--pace=table|adaptive] [--] <directoryPath>");
    QTest::newRow("--version") << QStringLiteral("--version") << QStringLiteral("kestrin 0.1.0");
}

void tst_EndToEnd::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QString, firstLine);
    makeFile(home->filePath(option + QStringLiteral("/keep.txt")), "keep me");

    QProcess process;
    process.setWorkingDirectory(home->path());
    process.start(QStringLiteral(KESTRIN_BINARY), {option});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0), firstLine);
    QVERIFY(process.readAllStandardError().isEmpty());
    QVERIFY(!QFileInfo::exists(home->filePath(QStringLiteral("kestrin.log"))));
    QCOMPARE(fileContent(home->filePath(option + QStringLiteral("/keep.txt"))), QStringLiteral("keep me"));

    // Text that cannot be written out is a failure, not a success with nothing shown.
    QProcess full;
    full.setWorkingDirectory(home->path());
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(QStringLiteral(KESTRIN_BINARY), {option});
    QVERIFY(full.waitForFinished());
    QCOMPARE(full.exitStatus(), QProcess::NormalExit);
    QCOMPARE(full.exitCode(), 1);
    QCOMPARE(fileContent(home->filePath(option + QStringLiteral("/keep.txt"))), QStringLiteral("keep me"));
}

// A chain of `levels` nested folders below `folder`, each with a file and a side folder that
// holds one more: far deeper than the folders a run keeps open, 2 * levels files in all.
static void plantDeepTree(QString folder, int levels)
{
    for (int level = 0; level < levels; ++level) {
        folder += QStringLiteral("/d");
        makeFile(folder + QStringLiteral("/f.txt"));
        makeFile(folder + QStringLiteral("/side/g.txt"));
    }
}


// A process whose child starts with the standard three descriptors only, whatever the test's own
// caller left open, and with one more at `highDescriptor` when that is set.
class BareProcess : public QProcess
{
public:
    int highDescriptor = -1;

protected:
    void setupChildProcess() override
    {
        if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
            for (int fd = 3; fd < 65536; ++fd)
                ::close(fd);
        }
        if (highDescriptor >= 0) {
            const int fd = ::open("/dev/null", O_RDONLY);
            ::dup2(fd, highDescriptor);
            ::close(fd);
        }
    }
};

// The open-file limit is raised as far as the hard limit allows, and what the run may still open
// is counted against what it needs at its deepest: one short of it the run is refused before
// anything is touched, and with exactly that it goes through.
void tst_EndToEnd::openFileLimit_data()
{
    QTest::addColumn<QString>("limit");        // the shell's commands
    QTest::addColumn<int>("highDescriptor");   // one open at this number from the start; -1: none
    QTest::addColumn<int>("mayOpen");          // what the refusal says it may open; 0: the run goes ahead

    // The run starts with 3 descriptors open and needs 53 more.
    QTest::newRow("8, soft and hard") << QStringLiteral("ulimit -n 8") << -1 << 5;
    QTest::newRow("one short of what it needs") << QStringLiteral("ulimit -n 55") << -1 << 52;
    QTest::newRow("just what it needs") << QStringLiteral("ulimit -n 56") << -1 << 0;
    QTest::newRow("soft 8, hard as it is") << QStringLiteral("ulimit -Sn 8") << -1 << 0;
    QTest::newRow("descriptors left open count")
        << QStringLiteral("exec 3</dev/null 4</dev/null 5</dev/null; ulimit -n 58") << -1 << 52;
    QTest::newRow("one left open above the limit takes no place below it") << QStringLiteral("ulimit -n 56") << 200 << 0;
}

void tst_EndToEnd::openFileLimit()
{
    QFETCH(QString, limit);
    QFETCH(int, highDescriptor);
    QFETCH(int, mayOpen);
    rlimit current{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &current), 0);
    if (current.rlim_cur != RLIM_INFINITY && current.rlim_cur < 256)
        QSKIP("these cases need a limit of at least 256 open files");
    const QString target = newTarget();
    plantDeepTree(target, 100);

    BareProcess process;
    process.highDescriptor = highDescriptor;
    process.setWorkingDirectory(home->path());
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), limit + QStringLiteral(" || exit 98; exec \"$0\" \"$1\""),
                                         QStringLiteral(KESTRIN_BINARY), target});
    const RunResult result = finishRun(&process, home->path());
    QVERIFY(result.exitCode != 98);
    if (mayOpen) {
        verifyRefused(result, QStringLiteral("Refused: kestrin needs 53 open files beyond those it starts with, and this "
                                             "process may open only %1 more (ulimit -n); nothing was touched.").arg(mayOpen));
        QCOMPARE(filesBelow(target), 200);
        QVERIFY(!QFileInfo::exists(relocatedOf(target)));
        return;
    }
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.lines.filter(QStringLiteral("[Failed]")).isEmpty(), qPrintable(result.lines.join(QLatin1Char('\n'))));
    QCOMPARE(result.lines.filter(QStringLiteral("[Deleted]:")).size(), 200);
    verifyRecords(result.log, target, 200);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(relocatedOf(target)));
}

// The console piped into a reader that goes away (kestrin DIR 2>&1 | head -1): the run goes on
// to the end, and the run log says, once, that the console was lost.
void tst_EndToEnd::consoleIntoAClosedPipe()
{
    const QString target = newTarget();
    // Far more console text than a pipe holds, so that writing goes on after the reader is gone.
    for (int i = 0; i < 5000; ++i)
        makeFile(target + QStringLiteral("/a-name-long-enough-to-fill-a-pipe-before-long-%1.txt").arg(i));
    const QString status = home->filePath(QStringLiteral("status"));

    const RunResult result = runThroughShell(QStringLiteral("{ \"$0\" \"$1\" 2>&1; echo $? > \"$2\"; } | head -n 1 >&2"),
                                             {target, status});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.lines.size(), 1);  // what the reader took before it went
    QCOMPARE(fileContent(status), QStringLiteral("0\n"));
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(relocatedOf(target)));
    QCOMPARE(result.log.size(), 4);
    verifyRecords(result.log.mid(0, 3), target, 5000);
    QVERIFY2(exactly(QStringLiteral("\\[") + kTimestamp + QStringLiteral("\\]Console output failed: Broken pipe; the run went on\\."))
                 .match(result.log.at(3)).hasMatch(), qPrintable(result.log.at(3)));
}

pid_t tst_EndToEnd::spawnWithStandardError(const QString &target, int errorFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    const QByteArray directory = QFile::encodeName(home->path());
    posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    QByteArray program = QByteArrayLiteral(KESTRIN_BINARY), folder = QFile::encodeName(target);
    char *arguments[] = {program.data(), folder.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.constData(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : 0;
}

// A console that is a pipe in non-blocking mode (another program made it so), whose reader pauses:
// its writes say "try again" until the reader goes on. The run waits for it, and every line,
// the summary too, reaches the reader; nothing is taken for a failed console.
void tst_EndToEnd::consoleIntoASlowNonBlockingPipe()
{
    const QString target = newTarget();
    // Far more console text than a pipe holds, so that the writer meets the full pipe.
    for (int i = 0; i < 3000; ++i)
        makeFile(target + QStringLiteral("/a-name-long-enough-to-fill-a-pipe-before-long-%1.txt").arg(i));
    int pipe[2];
    QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
    QCOMPARE(::fcntl(pipe[1], F_SETFL, ::fcntl(pipe[1], F_GETFL) | O_NONBLOCK), 0);
    const pid_t child = spawnWithStandardError(target, pipe[1]);
    ::close(pipe[1]);
    QVERIFY(child > 0);
    // The reader pauses: the pipe fills, and the run meets "try again" for a while.
    QThread::sleep(3);
    QByteArray console;
    char buffer[65536];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            console.append(buffer, int(got));
        else if (errno != EINTR)
            break;
    }
    ::close(pipe[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QStringList summary;
    const QStringList lines = consoleLinesOf(console, &summary);
    QCOMPARE(lines.filter(QStringLiteral("[Deleted]:")).size(), 3000);
    QCOMPARE(summary.filter(QStringLiteral("Summary: ")).size(), 2);
    RunResult result;
    readLog(home->path(), &result);
    QVERIFY2(result.log.filter(QStringLiteral("Console output failed")).isEmpty(), qPrintable(result.log.join(QLatin1Char('\n'))));
}

// A console whose reader has stopped reading (a blocking pipe, or a terminal nobody reads, as a
// hung session leaves it): a stop asked from outside still ends the run at once, with the stop and
// the way on in the log, though the console cannot take them.
void tst_EndToEnd::stopWithTheConsoleFull_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("a pipe") << false;
    QTest::newRow("a terminal") << true;
}

void tst_EndToEnd::stopWithTheConsoleFull()
{
    QFETCH(bool, terminal);
    const QString target = newTarget();
    for (int i = 0; i < 3000; ++i)
        makeFile(target + QStringLiteral("/a-name-long-enough-to-fill-a-pipe-before-long-%1.txt").arg(i));
    // `reader` is the end nothing reads; `writer` becomes the run's standard error.
    int reader = -1;
    int writer = -1;
    if (terminal) {
        reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(reader >= 0 && ::grantpt(reader) == 0 && ::unlockpt(reader) == 0);
        writer = ::open(::ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
        int pipe[2];
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        reader = pipe[0];
        writer = pipe[1];
    }
    QVERIFY(writer >= 0);
    const pid_t child = spawnWithStandardError(target, writer);
    ::close(writer);
    QVERIFY(child > 0);
    // Nothing is read: once the console holds all it can (how much depends on how the writes fell
    // into its buffers), the run cannot write another line, and what it holds stays.
    int held = 0;
    int before = -1;
    for (int waited = 0; waited < 600 && (held < 1024 || held != before); ++waited) {
        before = held;
        QThread::msleep(1000);
        QCOMPARE(::ioctl(reader, FIONREAD, &held), 0);
    }
    QVERIFY2(held >= 1024 && held == before, qPrintable(QString::number(held)));
    QCOMPARE(::kill(child, SIGTERM), 0);
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 600 && ended == 0; ++waited) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0)
            QThread::msleep(100);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(reader);
    QVERIFY2(ended == child, qPrintable(QStringLiteral("the stop did not end the run: it waited on the console (%1, %2)").arg(ended).arg(errno)));
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 128 + SIGTERM);
    RunResult result;
    readLog(home->path(), &result);
    QVERIFY2(!result.log.filter(QStringLiteral("]Stopped by SIGTERM: what is left is at ")).isEmpty(),
             qPrintable(result.log.join(QLatin1Char('\n'))));
}

// In a chroot whose root is a plain folder of a larger filesystem, not a mount root, that root
// is the top of the drive: the folder moves there, the run ends, and nothing outside is touched.
void tst_EndToEnd::chrootWhoseRootIsAPlainFolder()
{
    if (::geteuid() != 0)
        QSKIP("chroot and mounting need root");
    const QString root = home->filePath(QStringLiteral("chroot"));
    const QString name = QFileInfo(newTarget()).fileName();
    const QString inside = QStringLiteral("/cache/") + name;  // the folder as the chroot sees it
    for (int i = 0; i < 40; ++i)
        makeFile(root + inside + QStringLiteral("/sub%1/f%2").arg(i % 4).arg(i));
    makeFile(root + QStringLiteral("/keep/keep.txt"), "keep me");
    makeFile(home->filePath(QStringLiteral("outside/keep.txt")), "keep me");

    // What the program needs to start, bound read-only from the system, and the links among
    // /bin, /lib and the like as they are here.
    QStringList bound{QStringLiteral("/usr"), QFileInfo(QStringLiteral(KESTRIN_BINARY)).absolutePath()};
    for (const char *top : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
        const QFileInfo system(QLatin1Char('/') + QLatin1String(top));
        if (system.isSymLink())
            QVERIFY(QFile::link(system.symLinkTarget(), root + system.filePath()));
        else if (system.isDir())
            bound << system.filePath();
    }
    for (const QString &folder : qAsConst(bound))
        QVERIFY(QDir().mkpath(root + folder));

    QProcess process;
    process.setWorkingDirectory(home->path());
    process.start(QStringLiteral("unshare"),
                  QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                              QStringLiteral("sh"), QStringLiteral("-c"),
                              QStringLiteral("root=$1 target=$2; shift 2; "
                                             "for folder; do mount --bind -o ro \"$folder\" \"$root$folder\" || exit 99; done; "
                                             "chroot \"$root\" \"$0\" --version > /dev/null || exit 98; "
                                             "exec chroot \"$root\" \"$0\" \"$target\""),
                              QStringLiteral(KESTRIN_BINARY), root, inside} + bound);
    // The mounts belong to the run's namespace alone; home is not removed unless they are seen
    // to be gone from here.
    keepHome = true;
    // A run of 40 files takes seconds; one that climbs forever above the root is stopped.
    const bool ended = process.waitForStarted() && process.waitForFinished(120000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    for (const QString &folder : qAsConst(bound))
        QVERIFY2(QDir(root + folder).isEmpty(), qPrintable(root + folder));
    keepHome = false;
    QVERIFY2(ended, "the run in the chroot did not end");
    if (process.exitCode() == 99)
        QSKIP("cannot bind mount in a private mount namespace here");
    if (process.exitCode() == 98)
        QSKIP("the program does not start in a chroot made of this system's folders");
    const QStringList lines = consoleLinesOf(process.readAllStandardError());

    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(lines.value(0), QStringLiteral("Move  \"%1\"  to  \"/%2\"").arg(inside, name));
    QVERIFY(lines.filter(QStringLiteral("MoveFile failed")).isEmpty());
    QCOMPARE(lines.filter(QStringLiteral("[Deleted]: \"/%1/").arg(name)).size(), 40);
    QVERIFY(!QFileInfo::exists(root + inside));
    QVERIFY(!QFileInfo::exists(root + QLatin1Char('/') + name));
    QVERIFY(!QFileInfo::exists(relocatedOf(name)));
    QCOMPARE(fileContent(root + QStringLiteral("/keep/keep.txt")), QStringLiteral("keep me"));
    QCOMPARE(fileContent(home->filePath(QStringLiteral("outside/keep.txt"))), QStringLiteral("keep me"));
    RunResult inChroot;
    readLog(root, &inChroot);
    verifyRecords(inChroot.log, inside, 40);
}

RunResult tst_EndToEnd::runAsUnprivileged(const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    if (::geteuid() == 0)
        process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                             QStringLiteral("--clear-groups"), QStringLiteral(KESTRIN_BINARY)}
                                                     + arguments);
    else
        process.start(QStringLiteral(KESTRIN_BINARY), arguments);
    return finishRun(&process, workingDirectory);
}

bool tst_EndToEnd::giveToUnprivileged(const QString &path)
{
    return ::geteuid() != 0
        || QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), path}) == 0;
}

static bool haveUnprivilegedUser()
{
    return ::geteuid() != 0 || (::getpwnam("nobody") && ::getgrnam("nogroup"));
}

// The unprivileged user's own folder to work in (its run log goes there), below a home that
// others may pass through.
static QString unprivilegedWorkFolder(const QString &home)
{
    QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString work = QDir(home).filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    return work;
}

// A folder its user cannot reach: below a folder it may read but not pass through, or one it
// may not open. The run says so and touches nothing, not even the run log.
void tst_EndToEnd::unreachableForItsUser_data()
{
    QTest::addColumn<bool>("lockParent");  // otherwise the folder itself
    QTest::addColumn<int>("lockedMode");

    QTest::newRow("below a folder it cannot pass through") << true << 0644;
    QTest::newRow("a folder it cannot open") << false << 0;
}

void tst_EndToEnd::unreachableForItsUser()
{
    QFETCH(bool, lockParent);
    QFETCH(int, lockedMode);
    if (!haveUnprivilegedUser())
        QSKIP("no user nobody and group nogroup to run as");
    const QString work = unprivilegedWorkFolder(home->path());
    QVERIFY(giveToUnprivileged(work));
    const QString parent = home->filePath(QStringLiteral("cache/private"));
    const QString target = parent + QLatin1Char('/') + QFileInfo(newTarget()).fileName();
    makeFile(target + QStringLiteral("/a.txt"), "keep me");
    makeFile(target + QStringLiteral("/sub/b.txt"), "keep me");
    // The user owns the folder: had the run reached it, it could have emptied it.
    QVERIFY(giveToUnprivileged(target));
    const QByteArray locked = QFile::encodeName(lockParent ? parent : target);
    QCOMPARE(::chmod(locked.constData(), mode_t(lockedMode)), 0);

    const RunResult result = runAsUnprivileged({target}, work);
    struct stat status;
    const bool found = ::stat(locked.constData(), &status) == 0;
    ::chmod(locked.constData(), 0755);

    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.lines, QStringList{QStringLiteral("Cannot open folder %1: Permission denied; nothing was touched.")
                                           .arg(inQuotes(target))});
    QVERIFY(!result.logExists);
    QVERIFY(found);
    QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(lockedMode, 8));
    QCOMPARE(fileContent(target + QStringLiteral("/a.txt")), QStringLiteral("keep me"));
    QCOMPARE(fileContent(target + QStringLiteral("/sub/b.txt")), QStringLiteral("keep me"));
    QVERIFY(!QFileInfo::exists(relocatedOf(target)));
}

// Everything the folder held goes, but the folder itself cannot: its user may not change the
// folder it stands in (so it is not moved either, and is emptied where it is). The run says that
// it stays, and why, and ends with status 1, not as if the folder were gone.
void tst_EndToEnd::folderItselfStays()
{
    if (!haveUnprivilegedUser())
        QSKIP("no user nobody and group nogroup to run as");
    const QString work = unprivilegedWorkFolder(home->path());
    QVERIFY(giveToUnprivileged(work));
    const QString parent = home->filePath(QStringLiteral("cache/sealed"));
    const QString target = parent + QLatin1Char('/') + QFileInfo(newTarget()).fileName();
    makeFile(target + QStringLiteral("/a.txt"));
    makeFile(target + QStringLiteral("/sub/b.txt"));
    makeFile(target + QStringLiteral("/.hidden"));
    QVERIFY(giveToUnprivileged(target));
    QCOMPARE(::chmod(QFile::encodeName(parent).constData(), 0555), 0);

    const RunResult result = runAsUnprivileged({target}, work);
    ::chmod(QFile::encodeName(parent).constData(), 0755);

    const QString console = result.lines.join(QLatin1Char('\n'));
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.lines.contains(QStringLiteral("MoveFile failed, error code: %1").arg(EACCES)), qPrintable(console));
    QVERIFY(QFileInfo(target).isDir());
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!QFileInfo::exists(relocatedOf(target)));
    QVERIFY2(result.lines.contains(QStringLiteral("Not removed: 1 entry stayed; the first with their reasons:")), qPrintable(console));
    QVERIFY2(result.lines.contains(QStringLiteral("  %1: Permission denied").arg(inQuotes(target))), qPrintable(console));
    QCOMPARE(result.lines.last(), QStringLiteral("Could not remove %1 completely; what is left stays there.").arg(inQuotes(target)));
    verifyRecords(result.log, target, 2, true);
    QCOMPARE(result.summary.size(), 2);
    // The two listed files, and apart from them the hidden one.
    QVERIFY2(result.summary.at(1).startsWith(QStringLiteral("Summary: files=2 folders=1 ")), qPrintable(result.summary.at(1)));
    QVERIFY2(result.summary.at(1).endsWith(QStringLiteral(" stayed=1 stopped=0 others=1")), qPrintable(result.summary.at(1)));
}

// No thread to be had (the user may run one process only): the same paced deletion runs on the
// main thread, file by file with its lines, instead of none and an unpaced final removal.
void tst_EndToEnd::noWorkerThread()
{
    if (::geteuid() != 0 || !haveUnprivilegedUser())
        QSKIP("limiting another user's processes needs root and the user nobody");
    const QString work = unprivilegedWorkFolder(home->path());
    const QString target = work + QStringLiteral("/tree");  // in a folder of the user's, which it may empty
    for (int i = 0; i < 150; ++i)
        makeFile(target + QStringLiteral("/f%1").arg(i));
    QVERIFY(giveToUnprivileged(work));

    QProcess process;
    process.setWorkingDirectory(work);
    process.start(QStringLiteral("prlimit"), {QStringLiteral("--nproc=1:1"), QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                                              QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                                              QStringLiteral(KESTRIN_BINARY), target});
    const RunResult result = finishRun(&process, work);
    const QString workFolder = result.lines.filter(QStringLiteral("MoveFile failed")).isEmpty() ? relocatedOf(target) : target;

    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.lines.contains(QStringLiteral("Could not start the worker thread; the deletion runs on the main thread.")),
             qPrintable(result.lines.join(QLatin1Char('\n'))));
    QCOMPARE(result.lines.filter(QStringLiteral("[Deleted]:")).size(), 150);
    // Paced in batches: 100 and 50 on a quiet disk, more and smaller ones on a busy one.
    QVERIFY(result.lines.filter(QStringLiteral("Disk usage:")).size() >= 2);
    verifyRecords(result.log, target, 150);
    QVERIFY(!QFileInfo::exists(workFolder));
}

// A sub-folder its user may not read stays, with what it holds; everything else goes, and the
// run ends with what stayed and why. One that is empty goes too: removing it needs only the right
// to change the folder it stands in.
void tst_EndToEnd::unreadableSubfolderForItsUser()
{
    if (!haveUnprivilegedUser())
        QSKIP("no user nobody and group nogroup to run as");
    const QString work = unprivilegedWorkFolder(home->path());
    QVERIFY(giveToUnprivileged(work));
    const QString target = newTarget();
    makeFile(target + QStringLiteral("/a.txt"));
    makeFile(target + QStringLiteral("/sub/b.txt"));
    makeFile(target + QStringLiteral("/sub/deeper/c.txt"));
    makeFile(target + QStringLiteral("/locked/keep.txt"), "keep me");
    QVERIFY(QDir().mkpath(target + QStringLiteral("/sub/empty-locked")));
    QVERIFY(giveToUnprivileged(target));
    QCOMPARE(::chmod(QFile::encodeName(target + QStringLiteral("/locked")).constData(), 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(target + QStringLiteral("/sub/empty-locked")).constData(), 0), 0);

    const RunResult result = runAsUnprivileged({target}, work);
    // Where the user may not write at the root of the drive, the folder stays where it is.
    const QString workFolder = result.lines.filter(QStringLiteral("MoveFile failed")).isEmpty() ? relocatedOf(target) : target;
    ::chmod(QFile::encodeName(workFolder + QStringLiteral("/locked")).constData(), 0700);

    QCOMPARE(result.exitCode, 1);
    const QString locked = inQuotes(workFolder + QStringLiteral("/locked"));
    QVERIFY2(result.lines.contains(QStringLiteral("Cannot read folder %1: Permission denied").arg(locked)),
             qPrintable(result.lines.join(QLatin1Char('\n'))));
    QVERIFY(result.lines.filter(QStringLiteral("[Failed]")).isEmpty());
    QCOMPARE(result.lines.filter(QStringLiteral("[Deleted]:")).size(), 3);
    QCOMPARE(result.lines.mid(result.lines.size() - 3),
             (QStringList{QStringLiteral("Not removed: 1 entry stayed; the first with their reasons:"),
                          QStringLiteral("  %1: Permission denied").arg(locked),
                          QStringLiteral("Could not remove %1 completely; what is left stays there.").arg(inQuotes(workFolder))}));
    verifyRecords(result.log, target, 3, true);
    QCOMPARE(fileContent(workFolder + QStringLiteral("/locked/keep.txt")), QStringLiteral("keep me"));
    QCOMPARE(QDir(workFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("locked")});
}

// On a read-only filesystem nothing can go: every file fails with the system's reason, and the
// summary shows the first twenty of what stayed and counts the rest.
void tst_EndToEnd::readOnlyFilesystem_data()
{
    QTest::addColumn<QString>("mount");     // makes $2 a filesystem of its own
    QTest::addColumn<QString>("readOnly");  // then makes it read-only
    QTest::addColumn<bool>("seenAfter");    // whether the files outlive the run's mount namespace

    QTest::newRow("tmpfs remounted read-only")
        << QStringLiteral("mount -t tmpfs none \"$2\"") << QStringLiteral("mount -o remount,ro \"$2\"") << false;
    QTest::newRow("read-only bind mount")
        << QStringLiteral("mount --bind \"$2\" \"$2\"") << QStringLiteral("mount -o remount,bind,ro \"$2\"") << true;
}

void tst_EndToEnd::readOnlyFilesystem()
{
    QFETCH(QString, mount);
    QFETCH(QString, readOnly);
    QFETCH(bool, seenAfter);
    if (::geteuid() != 0)
        QSKIP("mounting needs root");
    const QString drive = home->filePath(QStringLiteral("drive"));
    QVERIFY(QDir().mkpath(drive));
    const QString target = drive + QStringLiteral("/cache/") + QFileInfo(newTarget()).fileName();

    // 28 files and two folders below the folder.
    QProcess process;
    if (!runInOwnMounts(&process,
                        mount + QStringLiteral(" || exit 99; mkdir -p \"$1/sub/deeper\" || exit 99; "
                                               "for i in $(seq 26); do echo x > \"$1/f$i\" || exit 99; done; "
                                               "echo x > \"$1/sub/g\" && echo x > \"$1/sub/deeper/h\" && ")
                            + readOnly + QStringLiteral(" || exit 99; exec \"$0\" \"$1\""),
                        {target, drive}))
        QSKIP("cannot mount in a private mount namespace here");
    const QStringList lines = consoleLinesOf(process.readAllStandardError());
    RunResult result;
    readLog(home->path(), &result);

    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(lines.filter(QStringLiteral("MoveFile failed")), QStringList{QStringLiteral("MoveFile failed, error code: 30")});
    QVERIFY(lines.filter(QStringLiteral("[Deleted]")).isEmpty());
    const QString below = QRegularExpression::escape(QLatin1Char('"') + target + QLatin1Char('/')) + QStringLiteral("[^\"]+\"");
    const QStringList failed = lines.filter(QRegularExpression(QStringLiteral("^\\[Failed\\]")));
    QCOMPARE(failed.size(), 28);
    for (const QString &line : failed)
        QVERIFY2(exactly(QStringLiteral("\\[Failed\\] to delete: ") + below + QStringLiteral("   \\d+  ms \\(Read-only file system\\)"))
                     .match(line).hasMatch(), qPrintable(line));
    const int summary = lines.indexOf(QStringLiteral("Not removed: 30 entries stayed; the first with their reasons:"));
    QVERIFY2(summary >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.size(), summary + 1 + 20 + 2);
    for (int i = summary + 1; i <= summary + 20; ++i)
        QVERIFY2(exactly(QStringLiteral("  ") + below + QStringLiteral(": Read-only file system")).match(lines.at(i)).hasMatch(),
                 qPrintable(lines.at(i)));
    QCOMPARE(lines.at(summary + 21), QStringLiteral("  ... and 10 more"));
    QCOMPARE(lines.last(), QStringLiteral("Could not remove %1 completely; what is left stays there.").arg(inQuotes(target)));
    verifyRecords(result.log, target, 28, true);
    if (seenAfter)
        QCOMPARE(filesBelow(target), 28);
}

// A folder that already stands at the root of its drive (an earlier run moved it there and was
// stopped) is worked on where it is; what stands beside it stays.
void tst_EndToEnd::rerunAtTheDriveRoot()
{
    if (::geteuid() != 0)
        QSKIP("mounting needs root");
    const QString drive = home->filePath(QStringLiteral("drive"));
    QVERIFY(QDir().mkpath(drive));
    const QString target = drive + QLatin1Char('/') + QFileInfo(newTarget()).fileName();
    const QString after = home->filePath(QStringLiteral("drive-after-the-run"));

    QProcess process;
    if (!runInOwnMounts(&process,
                        QStringLiteral("mount -t tmpfs none \"$2\" && mkdir -p \"$1/sub\" \"$2/beside\" && echo x > \"$1/a.txt\" "
                                       "&& echo x > \"$1/sub/b.txt\" && echo keep > \"$2/beside/keep.txt\" || exit 99; "
                                       "\"$0\" \"$1\"; status=$?; ls -A \"$2\" > \"$3\"; cat \"$2/beside/keep.txt\" >> \"$3\"; "
                                       "exit $status"),
                        {target, drive, after}))
        QSKIP("cannot mount in a private mount namespace here");
    const QStringList lines = consoleLinesOf(process.readAllStandardError());
    RunResult result;
    readLog(home->path(), &result);

    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(lines.value(0), QStringLiteral("%1 already stands at the root of its drive; it is worked on where it is.")
                                 .arg(inQuotes(target)));
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^Move"))).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(lines.value(1).endsWith(QStringLiteral("] Total files to delete: 2   %1   %1").arg(inQuotes(target))),
             qPrintable(lines.value(1)));
    QCOMPARE(lines.filter(QStringLiteral("[Deleted]: %1/").arg(inQuotes(target).chopped(1))).size(), 2);
    QCOMPARE(fileContent(after), QStringLiteral("beside\nkeep\n"));
    verifyRecords(result.log, target, 2);
}

// A folder that cannot be moved (its name is taken at the root of the drive) stays where it is
// with its own mode, special bits and the rights of others included, for as long as the run
// works on it.
void tst_EndToEnd::modeBackWhenTheMoveFails_data()
{
    QTest::addColumn<int>("mode");

    QTest::newRow("setgid, the group may write") << 02775;
    QTest::newRow("sticky, open to all") << 01777;
}

void tst_EndToEnd::modeBackWhenTheMoveFails()
{
    QFETCH(int, mode);
    if (!moveExpected())
        QSKIP("cannot write at the root of the filesystem that holds the temporary folder");
    const QString target = newTarget();
    for (int i = 0; i < 3000; ++i)
        makeFile(target + QStringLiteral("/f%1").arg(i));
    const QString relocated = relocatedOf(target);
    makeFile(relocated + QStringLiteral("/left-from-before.txt"), "earlier run");
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);

    QProcess running;
    struct stat status;
    const bool found = statWhileHeld(&running, target, target, &status, home->path());
    if (QTest::currentTestFailed())
        return;
    const RunResult result = finishRun(&running, home->path());

    QVERIFY(found);
    QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(mode, 8));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(fileContent(relocated + QStringLiteral("/left-from-before.txt")), QStringLiteral("earlier run"));
}

// The working directory inside the folder: a warning, since the run log there goes with it; the
// run itself goes through.
void tst_EndToEnd::workingDirectoryInside_data()
{
    QTest::addColumn<QString>("below");  // the working directory, from the folder

    QTest::newRow("the folder itself") << QString();
    QTest::newRow("two levels below it") << QStringLiteral("/sub/deeper");
}

void tst_EndToEnd::workingDirectoryInside()
{
    QFETCH(QString, below);
    const QString target = newTarget();
    makeFile(target + QStringLiteral("/a.txt"));
    makeFile(target + QStringLiteral("/sub/deeper/b.txt"));

    QProcess process;
    process.setProgram(QStringLiteral(KESTRIN_BINARY));
    process.setArguments({target});
    process.setWorkingDirectory(target + below);
    process.start();
    const RunResult result = finishRun(&process, home->path());

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.lines.value(0), QStringLiteral("The working directory is inside %1: kestrin.log there is removed "
                                                   "with the folder.").arg(inQuotes(target)));
    QVERIFY2(result.lines.filter(QStringLiteral("[Failed]")).isEmpty(), qPrintable(result.lines.join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(relocatedOf(target)));
    QVERIFY(!result.logExists);
}

QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
