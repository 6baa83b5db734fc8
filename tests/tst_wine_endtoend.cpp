// Runs the Windows kestrin.exe under wine on real temporary folders: the Windows calls (the
// named mutex, MoveFileW, the PDH counter) as a Windows user meets them. Drive E: of a private
// wine prefix is a temporary folder, so the runs work on E:\cache\... and move to E:\.
//
// KESTRIN_WINDOWS_PROGRAM names the kestrin.exe to run; KESTRIN_WINE the wine launcher
// (default: Debian's /usr/lib/wine/wine64). Both are required: without them the test fails.

#include "endtoend.h"

#include <QTextCodec>

using namespace endtoend;

namespace {

const int kExitSomethingStayed = 1;

// The refusal of a last component with a ':' (app/arguments.cpp).
const char kIsNotAName[] = "does not end in a folder's name (a ':' names a stream or a drive, never a folder); name the "
                           "folder itself.";

}  // namespace

class tst_WineEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void linuxLinksAreLinks();
    void adaptivePaceWithoutTheFolderDisk();

    void completedRun();
    void secondInstanceWhileRunning();
    void refusedArguments_data();
    void refusedArguments();
    void refusedFromTheWorkingFolder_data();
    void refusedFromTheWorkingFolder();
    void shareFolderMovesToTheShareRoot();
    void readOnlyFileWithAnotherNameStays();
    void missingFolder();
    void dryRun();
    void relocatedPathExists();
    void junctionInsideTree();
    void namesAndPathForms_data();
    void namesAndPathForms();
    void helpAndVersion();
    void slashWords_data();
    void slashWords();
    void missingAtTheDriveRoot();
    void noLookAlikesWritten_data();
    void noLookAlikesWritten();
    void consoleIntoAClosedPipe();
    void pacingFromTheDiskCounter();
    void consoleShowsEveryName();
    void stopOnCtrlC_data();
    void stopOnCtrlC();

private:
    // Set up, not started; the working directory is home unless another is given.
    QProcess *program(const QStringList &arguments, const QString &workingDirectory = QString());
    RunResult run(const QStringList &arguments, const QString &workingDirectory = QString());
    void wineserver(const QString &option);
    QString onE(const QString &relative) const;  // the Linux path of E:\<relative>
    QString onShare(const QString &relative) const;  // the Linux path of \\srv\share\<relative>
    void plant(const QString &relative, int count);
    QString startWithStandin(QProcess *process, const QString &script, const QStringList &arguments);
    QString shortNameOf(const QString &folder, const QString &name);

    QString windowsProgram;
    QString wine;
    QTemporaryDir scratch;  // prefix/, the wine prefix; e/, drive E:; share/, \\srv\share; home/, where runs start
    QString driveE;
    QString share;
    QString home;
    QProcessEnvironment environment;
};

void tst_WineEndToEnd::initTestCase()
{
    // File names and arguments with letters outside ASCII go out as UTF-8 whatever this
    // machine's locale, as wine reads them under C.UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    windowsProgram = qEnvironmentVariable("KESTRIN_WINDOWS_PROGRAM");
    wine = qEnvironmentVariable("KESTRIN_WINE", QStringLiteral("/usr/lib/wine/wine64"));
    QVERIFY2(QFileInfo(windowsProgram).isFile(), "KESTRIN_WINDOWS_PROGRAM does not name the built kestrin.exe");
    QVERIFY2(QFileInfo(wine).isExecutable(), qPrintable(QStringLiteral("no wine launcher at ") + wine));
    QVERIFY(scratch.isValid());

    const QString prefix = scratch.filePath(QStringLiteral("prefix"));
    driveE = scratch.filePath(QStringLiteral("e"));
    home = scratch.filePath(QStringLiteral("home"));
    share = scratch.filePath(QStringLiteral("share"));
    QVERIFY(QDir().mkpath(driveE) && QDir().mkpath(home) && QDir().mkpath(share));

    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), prefix);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    environment.remove(QStringLiteral("DISPLAY"));
    // Names outside ASCII cross from this test to wine as UTF-8.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // With no console window Qt sends messages to the debugger channel; QT_FORCE_STDERR_LOGGING
    // keeps them on stderr, as a console user sees them. wine hands no QT_* variable of Linux to
    // Windows programs, but passes WINEQT_* on as QT_*.
    environment.insert(QStringLiteral("WINEQT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));

    // wineboot's exit status has been seen to say failure for a prefix it set up in full, so
    // the prefix is judged by its registry, which the wineserver writes out when it ends.
    QByteArray bootLog;
    for (int attempt = 0; attempt < 2 && !QFileInfo(prefix + QStringLiteral("/system.reg")).size(); ++attempt) {
        QProcess boot;
        boot.setProcessEnvironment(environment);
        boot.setProcessChannelMode(QProcess::MergedChannels);
        boot.start(wine, {QStringLiteral("wineboot"), QStringLiteral("--init")});
        boot.waitForFinished(300000);
        bootLog += boot.readAll() + "exit code " + QByteArray::number(boot.exitCode()) + '\n';
        wineserver(QStringLiteral("-w"));  // waits for it to end, and so to write the registry
    }
    QVERIFY2(QFileInfo(prefix + QStringLiteral("/system.reg")).size() > 0, bootLog.constData());
    const QString driveLink = prefix + QStringLiteral("/dosdevices/e:");
    QFile::remove(driveLink);
    QVERIFY(QFile::link(driveE, driveLink));
    // wine reaches \\server\share\ (and \\?\UNC\server\share\) through dosdevices/unc/server/share.
    QVERIFY(QDir().mkpath(prefix + QStringLiteral("/dosdevices/unc/srv")));
    QVERIFY(QFile::link(share, prefix + QStringLiteral("/dosdevices/unc/srv/share")));
}

void tst_WineEndToEnd::cleanupTestCase()
{
    if (environment.isEmpty())
        return;
    wineserver(QStringLiteral("-k"));
}

// Runs the prefix's wineserver with one option (-k: stop it, -w: wait until it has ended).
void tst_WineEndToEnd::wineserver(const QString &option)
{
    QProcess server;
    server.setProcessEnvironment(environment);
    server.start(QFileInfo(wine).absoluteDir().filePath(QStringLiteral("wineserver")), {option});
    server.waitForFinished(60000);
}

void tst_WineEndToEnd::init()
{
    for (const QString &folder : {driveE, home, share}) {
        QDir dir(folder);
        QVERIFY(dir.removeRecursively() && QDir().mkpath(folder));
    }
}

QString tst_WineEndToEnd::onE(const QString &relative) const
{
    return driveE + QLatin1Char('/') + QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString tst_WineEndToEnd::onShare(const QString &relative) const
{
    return share + QLatin1Char('/') + QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void tst_WineEndToEnd::plant(const QString &relative, int count)
{
    for (int i = 0; i < count; ++i)
        makeFile(onE(relative + QStringLiteral("/f%1").arg(i)));
}

QProcess *tst_WineEndToEnd::program(const QStringList &arguments, const QString &workingDirectory)
{
    auto *process = new QProcess(this);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(workingDirectory.isEmpty() ? home : workingDirectory);
    process->setProgram(wine);
    process->setArguments(QStringList{windowsProgram} + arguments);
    return process;
}

// wine has no background mode for threads (SetThreadPriority refuses THREAD_MODE_BACKGROUND_BEGIN),
// so every run that deletes says, for the worker and for the final removal, that it goes on at
// the priority it has. That is the program telling the truth about wine; it is counted here and
// taken out, so that the other lines can be compared as they would be on Windows.
static const QString kNoBackgroundMode =
    QStringLiteral("Could not lower this thread to background priority; it goes on at the priority it has.");

static RunResult withoutBackgroundWarnings(RunResult result, int *warnings = nullptr)
{
    const int removed = result.lines.removeAll(kNoBackgroundMode);
    if (warnings)
        *warnings = removed;
    return result;
}

RunResult tst_WineEndToEnd::run(const QStringList &arguments, const QString &workingDirectory)
{
    QScopedPointer<QProcess> process(program(arguments, workingDirectory));
    process->start();
    return withoutBackgroundWarnings(finishRun(process.data(), workingDirectory.isEmpty() ? home : workingDirectory));
}

void tst_WineEndToEnd::completedRun()
{
    QStringList planted;
    for (int i = 0; i < 20; ++i)
        planted << QStringLiteral("top%1.dat").arg(i);
    for (int i = 0; i < 230; ++i)
        planted << QStringLiteral("a\\b%1\\c\\file %2.txt").arg(i % 7).arg(i);
    for (const QString &relative : qAsConst(planted))
        makeFile(onE(QStringLiteral("cache\\photos\\") + relative));
    makeFile(onE(QStringLiteral("cache\\photos\\.hidden")));  // wine marks dot files hidden
    makeFile(onE(QStringLiteral("cache\\keep.txt")), "next to the folder");

    const QString target = QStringLiteral("E:\\cache\\photos");
    const RunResult result = run({target});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("cache\\photos"))));
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("photos"))));
    QCOMPARE(fileContent(onE(QStringLiteral("cache\\keep.txt"))), QStringLiteral("next to the folder"));

    // The closing summary: the 250 listed files, and apart from them the hidden one; 16 folders
    // with the work folder (a, its seven b's, their seven c's).
    QCOMPARE(result.summary.size(), 2);
    QVERIFY2(result.summary.at(1).startsWith(QStringLiteral("Summary: files=250 folders=16 bytes=")), qPrintable(result.summary.at(1)));
    QVERIFY2(result.summary.at(1).endsWith(QStringLiteral(" gone=0 failed=0 stayed=0 stopped=0 others=1")), qPrintable(result.summary.at(1)));

    // Three records, each ended with CR LF as Windows text files are.
    verifyRecords(result.log, target, 250);
    QCOMPARE(result.rawLog.count("\r\n"), 3);
    QCOMPARE(result.rawLog.count('\n'), 3);
    QVERIFY(!result.rawLog.contains("\r\r"));
    QVERIFY(result.rawLog.endsWith("\r\n"));

    const QStringList &lines = result.lines;
    QVERIFY2(lines.size() >= 4 + 250 + 3, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.at(0), QStringLiteral("Move  %1  to  %2").arg(inQuotes(target), inQuotes(QStringLiteral("E:\\photos"))));
    QVERIFY2(exactly(QStringLiteral("\\[ \"") + kTimestamp + QStringLiteral("\" \\] Total files to delete: 250   ")
                     + quoted(target) + QStringLiteral("   ") + quoted(QStringLiteral("E:\\photos")))
                 .match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    // wine cannot tell the disk under E:, and it lists no PhysicalDisk instance at all, so there
    // is no disk 0 to stand in either: no name is made up, and every reading is 0.
    QCOMPARE(lines.at(2), QStringLiteral("Disk time counter: none; no physical disk was found, so every reading is 0"));
    QVERIFY2(exactly(QStringLiteral("\\[ \"") + kTimestamp + QStringLiteral("\" \\] Deletion complete\\."))
                 .match(lines.last()).hasMatch(), qPrintable(lines.last()));

    QStringList deletedPaths;
    QStringList readings;
    readBatches(lines, 3, lines.size() - 1, &deletedPaths, &readings);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(readings, (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}));  // 100, 100, 50

    // Every listed file once, under the relocated folder; the hidden file is left to the final
    // removal. Listed paths come in Qt's form, with '/' for a separator.
    QStringList expected;
    for (const QString &relative : qAsConst(planted))
        expected << QStringLiteral("E:/photos/") + QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'));
    expected.sort();
    deletedPaths.sort();
    QCOMPARE(deletedPaths, expected);
}

void tst_WineEndToEnd::secondInstanceWhileRunning()
{
    // The first run is frozen once it holds the mutex and has started deleting, so that the
    // second start meets it whatever this machine's speed. wine runs the Windows process as the
    // launched Linux process itself, so SIGSTOP holds it.
    plant(QStringLiteral("cache\\first"), 3000);
    plant(QStringLiteral("cache\\second"), 20);

    QScopedPointer<QProcess> running(program({QStringLiteral("E:\\cache\\first")}));
    startAndHoldAfterTotal(running.data());
    if (QTest::currentTestFailed())
        return;

    verifyTurnedAway(run({QStringLiteral("E:\\cache\\second")}));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(QDir(onE(QStringLiteral("cache\\second"))).entryList(QDir::Files).size(), 20);

    // A holder killed outright leaves no mutex behind: the next run goes ahead.
    running->kill();
    QVERIFY(running->waitForFinished());
    const RunResult after = run({QStringLiteral("E:\\cache\\second")});
    QCOMPARE(after.exitCode, 0);
    QVERIFY2(!after.lines.filter(QStringLiteral("Deletion complete.")).isEmpty(), qPrintable(after.lines.join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("cache\\second"))));
}

void tst_WineEndToEnd::refusedArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("warning");

    addSharedRefusals();
    addRefusal("drive root", QStringLiteral("E:\\"), kIsDriveRoot);
    addRefusal("drive root, forward slash", QStringLiteral("E:/"), kIsDriveRoot);
    addRefusal("drive root, then dot", QStringLiteral("E:\\."), kIsDotName);
    addRefusal("drive root, forward slash, then dot", QStringLiteral("E:/."), kIsDotName);
    addRefusal("a folder, then dot-dot", QStringLiteral("E:\\cache\\.."), kIsDotName);
    addRefusal("the working directory", QStringLiteral("."), kIsDotName);
    addRefusal("a drive's current folder", QStringLiteral("E:"), kIsDotName);
    addRefusal("a file", QStringLiteral("E:\\keep.txt"), kIsNotAFolder);
    // A share is a drive: its root is never emptied, however it is spelt.
    addRefusal("a share's root, long form", QStringLiteral("\\\\?\\UNC\\srv\\share"), kIsDriveRoot);
    addRefusal("a share's root, long form, trailing separator", QStringLiteral("\\\\?\\UNC\\srv\\share\\"), kIsDriveRoot);
    addRefusal("a share's root, device form", QStringLiteral("\\\\.\\UNC\\srv\\share"), kIsDriveRoot);
    addRefusal("a share's root", QStringLiteral("\\\\srv\\share"), kIsDriveRoot);
    addRefusal("a drive, long form", QStringLiteral("\\\\?\\E:\\"), kIsDriveRoot);
    // Win32 trims a last component's trailing dots and spaces: these name a folder above.
    addRefusal("dot-dot and a space", QStringLiteral("E:\\cache\\photos\\.. "), kIsDotName);
    addRefusal("dot-dot and a space, on a drive that is not there", QStringLiteral("F:\\cache\\.. "), kIsDotName);
    // A ':' in the last component names a stream or a drive-relative path, never a folder; the
    // first names the root folder of E: itself.
    addRefusal("the root's index stream", QStringLiteral("E:\\::$INDEX_ALLOCATION"), kIsNotAName);
    addRefusal("a drive-relative index stream", QStringLiteral("X::$INDEX_ALLOCATION"), kIsNotAName);
    addRefusal("a drive-relative name", QStringLiteral("X:stream"), kIsNotAName);
    // Win32 reads a device's name as the device, wherever it stands and whatever its extension:
    // not a folder, and not the root of a drive either.
    addRefusal("a device's name with an extension", QStringLiteral("COM1.txt"), kIsNotAFolder);
    addRefusal("a device's name with an extension, lower case", QStringLiteral("nul.txt"), kIsNotAFolder);
    addRefusal("a device's name", QStringLiteral("CON"), kIsNotAFolder);
    addRefusal("a device's name in a folder", QStringLiteral("E:\\cache\\COM1.txt"), kIsNotAFolder);
    addRefusal("a device path", QStringLiteral("\\\\.\\NUL"), kIsNotAFolder);
}

void tst_WineEndToEnd::refusedArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, warning);
    makeFile(onE(QStringLiteral("keep.txt")), "keep me");
    makeFile(onShare(QStringLiteral("keep.txt")), "keep me too");
    // A folder by a device's name, made from Linux: Win32 names the device, not it.
    makeFile(onE(QStringLiteral("cache\\COM1.txt\\keep.txt")), "keep me as well");

    verifyRefused(run(arguments), warning);
    QCOMPARE(fileContent(onE(QStringLiteral("keep.txt"))), QStringLiteral("keep me"));
    QCOMPARE(fileContent(onShare(QStringLiteral("keep.txt"))), QStringLiteral("keep me too"));
    QCOMPARE(fileContent(onE(QStringLiteral("cache\\COM1.txt\\keep.txt"))), QStringLiteral("keep me as well"));
}

// Relative arguments that Win32 turns into the working folder or its parent once it has trimmed
// their trailing dots and spaces: refused, and nothing there is touched.
void tst_WineEndToEnd::refusedFromTheWorkingFolder_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("dot and a space") << QStringLiteral(". ");
    QTest::newRow("dot-dot and a space") << QStringLiteral(".. ");
    QTest::newRow("three dots") << QStringLiteral("...");
    QTest::newRow("dot, separator, space") << QStringLiteral(".\\ ");
}

void tst_WineEndToEnd::refusedFromTheWorkingFolder()
{
    QFETCH(QString, argument);
    plant(QStringLiteral("cache\\photos"), 3);
    makeFile(onE(QStringLiteral("cache\\keep.txt")), "keep me");

    verifyRefused(run({argument}, onE(QStringLiteral("cache\\photos"))),
                  QStringLiteral("Refused: %1 %2").arg(inQuotes(argument), QLatin1String(kIsDotName)));
    QCOMPARE(QDir(onE(QStringLiteral("cache\\photos"))).entryList(QDir::Files).size(), 3);
    QCOMPARE(fileContent(onE(QStringLiteral("cache\\keep.txt"))), QStringLiteral("keep me"));
}

// A folder on a share moves to the share's root, "\\?\UNC\srv\share\sub", not to a root made up
// of the path's first components, and goes from there.
void tst_WineEndToEnd::shareFolderMovesToTheShareRoot()
{
    for (int i = 0; i < 4; ++i)
        makeFile(onShare(QStringLiteral("a\\sub\\f%1").arg(i)));
    makeFile(onShare(QStringLiteral("a\\keep.txt")), "keep me");

    const QString target = QStringLiteral("\\\\?\\UNC\\srv\\share\\a\\sub");
    const QString relocated = QStringLiteral("\\\\?\\UNC\\srv\\share\\sub");
    const RunResult result = run({target});
    const QString console = result.lines.join(QLatin1Char('\n'));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.lines.value(0) == QStringLiteral("Move  %1  to  %2").arg(inQuotes(target), inQuotes(relocated)), qPrintable(console));
    QVERIFY2(result.lines.filter(QStringLiteral("MoveFile failed")).isEmpty(), qPrintable(console));
    const QStringList deleted = result.lines.filter(QStringLiteral("[Deleted]:"));
    QCOMPARE(deleted.size(), 4);
    for (const QString &line : deleted)
        QVERIFY2(line.contains(QStringLiteral("UNC/srv/share/sub/f")), qPrintable(line));
    QVERIFY(!QFileInfo::exists(onShare(QStringLiteral("a\\sub"))));
    QVERIFY(!QFileInfo::exists(onShare(QStringLiteral("sub"))));
    QCOMPARE(fileContent(onShare(QStringLiteral("a\\keep.txt"))), QStringLiteral("keep me"));
}

// A read-only file that also has a name outside the tree is neither deleted nor made writable:
// it stays, the run says why, and the exit status says that something stayed.
void tst_WineEndToEnd::readOnlyFileWithAnotherNameStays()
{
    plant(QStringLiteral("cache\\photos"), 3);
    makeFile(onE(QStringLiteral("cache\\photos\\linked.txt")), "shared");
    // A hard link, made from Linux: wine sees the same file under both names.
    QCOMPARE(QProcess::execute(QStringLiteral("ln"), {onE(QStringLiteral("cache/photos/linked.txt")), onE(QStringLiteral("outside.txt"))}), 0);
    QVERIFY(QFile::setPermissions(onE(QStringLiteral("outside.txt")), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    const RunResult result = run({QStringLiteral("E:\\cache\\photos")});
    const QString console = result.lines.join(QLatin1Char('\n'));
    QCOMPARE(result.exitCode, kExitSomethingStayed);
    QCOMPARE(result.lines.filter(QStringLiteral("[Deleted]:")).size(), 3);
    QVERIFY2(!result.lines.filter(QStringLiteral("linked.txt")).isEmpty(), qPrintable(console));
    QVERIFY2(!result.lines.filter(QStringLiteral("Could not remove")).isEmpty(), qPrintable(console));
    QCOMPARE(fileContent(onE(QStringLiteral("outside.txt"))), QStringLiteral("shared"));
    QVERIFY2(!(QFileInfo(onE(QStringLiteral("outside.txt"))).permissions() & QFileDevice::WriteOwner),
             "the name outside the tree was made writable");
    QVERIFY(QFileInfo::exists(onE(QStringLiteral("photos\\linked.txt"))));
}

// wine shows a Linux symbolic link as a folder when it opens it, and as a reparse point with no
// tag only when it lists it: inside the tree it is not entered, and as the argument it is refused.
void tst_WineEndToEnd::linuxLinksAreLinks()
{
    QTemporaryDir outside;
    makeFile(outside.filePath(QStringLiteral("keep.txt")), "keep me");
    makeFile(outside.filePath(QStringLiteral("deeper/keep.txt")), "keep me");
    makeFile(driveE + QStringLiteral("/cache/photos/a.txt"));
    QVERIFY(QFile::link(outside.path(), driveE + QStringLiteral("/cache/photos/link")));
    QVERIFY(QFile::link(outside.path(), driveE + QStringLiteral("/cache/linked")));
    // A link to a file: wine lists it as a plain file and opens the file it leads to, and a
    // deletion through that handle would delete the file outside.
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("keep.txt")), driveE + QStringLiteral("/cache/photos/filelink")));

    const RunResult refused = run({QStringLiteral("E:\\cache\\linked")});
    QCOMPARE(refused.exitCode, kExitFailure);
    QVERIFY(!refused.logExists);
    // wine cannot remove a Linux link to a folder as a link (it opens what it leads to), so the
    // link itself stays, and the run says so.
    const RunResult result = run({QStringLiteral("E:\\cache\\photos")});
    QVERIFY2(result.exitCode == 1, qPrintable(result.lines.join(QLatin1Char('\n'))));
    QVERIFY2(result.lines.filter(QStringLiteral("keep.txt")).isEmpty(), qPrintable(result.lines.join(QLatin1Char('\n'))));
    QVERIFY2(result.lines.contains(QStringLiteral("Not removed: 2 entries stayed; the first with their reasons:")),
             qPrintable(result.lines.join(QLatin1Char('\n'))));
    QVERIFY2(!result.lines.filter(QStringLiteral("filelink\": a link to a file elsewhere")).isEmpty(),
             qPrintable(result.lines.join(QLatin1Char('\n'))));

    QCOMPARE(fileContent(outside.filePath(QStringLiteral("keep.txt"))), QStringLiteral("keep me"));
    QCOMPARE(fileContent(outside.filePath(QStringLiteral("deeper/keep.txt"))), QStringLiteral("keep me"));
    QVERIFY(QFileInfo(driveE + QStringLiteral("/cache/linked")).isSymLink());
    QVERIFY(QFileInfo(driveE + QStringLiteral("/photos/link")).isSymLink());
    QVERIFY(QFileInfo(driveE + QStringLiteral("/photos/filelink")).isSymLink());
}

// --dry-run on Windows: the same words as on Linux, the folder left where it is with all it
// holds, no log record; a /word it does not know is still refused.
void tst_WineEndToEnd::dryRun()
{
    for (int i = 0; i < 20; ++i)
        makeFile(onE(QStringLiteral("cache/photos/d%1/f%2").arg(i % 2).arg(i)));
    const RunResult result = run({QStringLiteral("--dry-run"), QStringLiteral("E:\\cache\\photos")});
    const QString console = result.lines.join(QLatin1Char('\n'));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!result.logExists);
    QVERIFY(result.summary.isEmpty());
    QCOMPARE(result.lines.value(0), QStringLiteral("Dry run: nothing is moved, deleted or logged; this is what a run would do."));
    QCOMPARE(result.lines.value(1), QStringLiteral("Would move \"E:\\\\cache\\\\photos\" to \"E:\\\\photos\" (if nothing stands there by "
                                                   "then), and work on it there."));
    QVERIFY2(result.lines.value(2).startsWith(QStringLiteral("Would delete 20 listed files one by one, then leave to the final "
                                                             "removal 0 other entries")),
             qPrintable(console));
    QVERIFY2(result.lines.last().startsWith(QStringLiteral("At the disk's busy time now (")), qPrintable(console));
    QCOMPARE(filesBelow(onE(QStringLiteral("cache/photos"))), 20);
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("photos"))));
    QCOMPARE(run({QStringLiteral("-n"), QStringLiteral("/q")}).exitCode, kExitFailure);
}

void tst_WineEndToEnd::missingFolder()
{
    QVERIFY(QDir().mkpath(onE(QStringLiteral("cache"))));
    const QString target = QStringLiteral("E:\\cache\\missing");
    const RunResult result = run({target});
    QCOMPARE(result.exitCode, 0);
    verifyRecords(result.log, target, 0);
    // move, its failure, total, no counter to be had, completion, and the plain word; then the
    // summary every run ends with
    QCOMPARE(result.lines.size(), 6);
    QCOMPARE(result.lines.at(5), QStringLiteral("Nothing to remove: %1 does not exist.").arg(inQuotes(target)));
    QCOMPARE(result.summary.size(), 2);
    QVERIFY2(result.summary.at(1).startsWith(QStringLiteral("Summary: files=0 folders=0 bytes=0 ")), qPrintable(result.summary.at(1)));
    QCOMPARE(result.lines.at(1), QStringLiteral("MoveFile failed, error code: 2"));  // ERROR_FILE_NOT_FOUND
    QVERIFY(result.lines.at(2).endsWith(QStringLiteral("] Total files to delete: 0   %1   %1").arg(inQuotes(target))));
    QVERIFY(result.lines.filter(QStringLiteral("Disk usage:")).isEmpty());
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("missing"))));
}

void tst_WineEndToEnd::relocatedPathExists()
{
    plant(QStringLiteral("cache\\photos\\sub"), 30);
    makeFile(onE(QStringLiteral("photos\\left-from-before.txt")), "earlier run");

    const QString target = QStringLiteral("E:\\cache\\photos");
    const RunResult result = run({target});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.lines.at(1), QStringLiteral("MoveFile failed, error code: 183"));  // ERROR_ALREADY_EXISTS
    verifyRecords(result.log, target, 30);
    QCOMPARE(result.lines.filter(QStringLiteral("[Deleted]: \"E:/cache/photos/sub/")).size(), 30);
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("cache\\photos"))));
    QCOMPARE(fileContent(onE(QStringLiteral("photos\\left-from-before.txt"))), QStringLiteral("earlier run"));
}

void tst_WineEndToEnd::junctionInsideTree()
{
    plant(QStringLiteral("cache\\photos"), 5);
    makeFile(onE(QStringLiteral("outside\\canary.txt")), "keep me");

    QProcess mklink;
    mklink.setProcessEnvironment(environment);
    mklink.start(wine, {QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("mklink"), QStringLiteral("/J"),
                        QStringLiteral("E:\\cache\\photos\\junction"), QStringLiteral("E:\\outside")});
    mklink.waitForFinished();
    if (!QFileInfo::exists(onE(QStringLiteral("cache\\photos\\junction"))))
        QSKIP("this wine cannot make a junction (mklink /J made nothing)");

    const RunResult result = run({QStringLiteral("E:\\cache\\photos")});
    QVERIFY2(result.exitCode == 0, qPrintable(result.lines.join(QLatin1Char('\n'))));
    QCOMPARE(fileContent(onE(QStringLiteral("outside\\canary.txt"))), QStringLiteral("keep me"));
    QVERIFY(result.lines.filter(QStringLiteral("canary")).isEmpty());
}

// Any name and any form of the path: the folder named, exactly, is emptied and removed; a
// folder whose name the ANSI code page would turn it into stays. (The console still shows such
// names through the ANSI code page; the folders are what is checked here.)
void tst_WineEndToEnd::namesAndPathForms_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("folder");     // on E:
    QTest::addColumn<QString>("lookAlike");  // on E:, must stay; empty for none
    QTest::addColumn<QString>("startIn");    // on E:, the working directory; empty: not on E:

    QTest::newRow("outside the ANSI code page") << QStringLiteral("E:\\cache\\\u010Dache") << QStringLiteral("cache\\\u010Dache")
                                                << QStringLiteral("cache\\cache") << QString();
    QTest::newRow("fullwidth letters") << QStringLiteral("E:\\cache\\\uFF21\uFF22\uFF23") << QStringLiteral("cache\\\uFF21\uFF22\uFF23")
                                       << QStringLiteral("cache\\ABC") << QString();
    QTest::newRow("no ANSI form at all") << QStringLiteral("E:\\cache\\\u7167\u7247") << QStringLiteral("cache\\\u7167\u7247")
                                         << QString() << QString();
    QTest::newRow("relative, started in E:\\cache") << QStringLiteral("photos") << QStringLiteral("cache\\photos")
                                                     << QString() << QStringLiteral("cache");
    QTest::newRow("trailing separators") << QStringLiteral("E:\\cache\\photos\\\\") << QStringLiteral("cache\\photos")
                                         << QString() << QString();
    QTest::newRow("forward slashes") << QStringLiteral("E:/cache/photos") << QStringLiteral("cache\\photos") << QString() << QString();
    QTest::newRow("long form") << QStringLiteral("\\\\?\\E:\\cache\\photos") << QStringLiteral("cache\\photos") << QString() << QString();
    QTest::newRow("device form") << QStringLiteral("\\\\.\\E:\\cache\\photos") << QStringLiteral("cache\\photos") << QString() << QString();
    // Its parent is the root folder "\\?\E:\", not the volume "\\?\E:": nothing to move, and it goes.
    QTest::newRow("long form, on the drive's root") << QStringLiteral("\\\\?\\E:\\photos") << QStringLiteral("photos") << QString() << QString();
    QTest::newRow("on the drive's root") << QStringLiteral("E:\\photos") << QStringLiteral("photos") << QString() << QString();
    QString longParent = QStringLiteral("cache");
    for (int i = 0; i < 3; ++i)
        longParent += QLatin1Char('\\') + QString(120, QLatin1Char('p'));
    QTest::newRow("longer than MAX_PATH") << QStringLiteral("E:\\") + longParent + QStringLiteral("\\photos")
                                          << longParent + QStringLiteral("\\photos") << QString() << QString();
}

void tst_WineEndToEnd::namesAndPathForms()
{
    QFETCH(QString, argument);
    QFETCH(QString, folder);
    QFETCH(QString, lookAlike);
    QFETCH(QString, startIn);

    plant(folder + QStringLiteral("\\sub"), 3);
    plant(folder, 2);
    if (!lookAlike.isEmpty())
        makeFile(onE(lookAlike + QStringLiteral("\\keep.txt")), "keep me");
    const QString name = folder.section(QLatin1Char('\\'), -1);

    const RunResult result = run({argument}, startIn.isEmpty() ? QString() : onE(startIn));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.lines.filter(QStringLiteral("[Deleted]:")).size(), 5);
    QVERIFY2(result.lines.filter(QStringLiteral("[Failed]")).isEmpty() && result.lines.filter(QStringLiteral("Could not")).isEmpty(),
             qPrintable(result.lines.join(QLatin1Char('\n'))));
    QCOMPARE(result.log.size(), 3);
    QVERIFY(!QFileInfo::exists(onE(folder)));
    QVERIFY(!QFileInfo::exists(onE(name)));  // moved to E:\ under its own name, then removed
    if (!lookAlike.isEmpty())
        QCOMPARE(fileContent(onE(lookAlike + QStringLiteral("\\keep.txt"))), QStringLiteral("keep me"));
}

// Asking for help (a Windows user types /?) or the version prints it and touches nothing, and
// leaves no record.
void tst_WineEndToEnd::helpAndVersion()
{
    for (const QString &option : {QStringLiteral("--help"), QStringLiteral("/?"), QStringLiteral("--version")}) {
        const bool help = option != QLatin1String("--version");
        if (option.startsWith(QLatin1Char('-')))
            QVERIFY(QDir().mkpath(home + QLatin1Char('/') + option));
        QScopedPointer<QProcess> process(program({option}));
        process->start();
        QVERIFY(process->waitForFinished(300000));
        QCOMPARE(process->exitCode(), 0);
        const QString out = QString::fromLocal8Bit(process->readAllStandardOutput());
        QVERIFY2(out.startsWith(help ? QStringLiteral("Usage: kestrin") : QStringLiteral("kestrin 0.1.0")), qPrintable(out));
        if (option.startsWith(QLatin1Char('-')))
            QVERIFY(QFileInfo(home + QLatin1Char('/') + option).isDir());
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/kestrin.log")));
    }
}

// A Windows user's switches ("/help", "/q"): help, or refused as an option kestrin does not know,
// never the folder of that name at the root of the current drive, which here is E: and holds one.
void tst_WineEndToEnd::slashWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("warning");  // empty: the word asks for help

    const QString usage = QStringLiteral("\nUsage: kestrin [--quiet] [--dry-run] [--pace=table|adaptive] [--] <directoryPath>   (kestrin --help says more)");
    for (const char *help : {"/?", "/h", "/help", "/HELP"})
        QTest::newRow(help) << QString::fromLatin1(help) << QString();
    for (const char *unknown : {"/q", "/quiet", "/s", "/x"})
        QTest::newRow(unknown) << QString::fromLatin1(unknown)
                               << QStringLiteral("Refused: unknown option \"%1\"").arg(QLatin1String(unknown)) + usage;
}

void tst_WineEndToEnd::slashWords()
{
    QFETCH(QString, word);
    QFETCH(QString, warning);
    const QString named = word.mid(1).toLower() == QLatin1String("?") ? QStringLiteral("help") : word.mid(1).toLower();
    plant(named, 3);
    QVERIFY(QDir().mkpath(onE(QStringLiteral("cache"))));

    QScopedPointer<QProcess> process(program({word}, onE(QStringLiteral("cache"))));
    process->start();
    QVERIFY(process->waitForFinished(300000));
    const QString out = QString::fromLocal8Bit(process->readAllStandardOutput());
    const QStringList lines = consoleLinesOf(process->readAllStandardError());
    if (warning.isEmpty()) {
        QCOMPARE(process->exitCode(), 0);
        QVERIFY2(out.startsWith(QStringLiteral("Usage: kestrin")), qPrintable(out));
    } else {
        QCOMPARE(process->exitCode(), kExitFailure);
        QCOMPARE(lines.join(QLatin1Char('\n')), warning);
    }
    QCOMPARE(QDir(onE(named)).entryList(QDir::Files).size(), 3);
    QVERIFY(QFileInfo(onE(QStringLiteral("cache"))).isDir());
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("cache\\kestrin.log"))));
}

// After "--" a word like "/h" is a folder, \h of the current drive; when there is none, the run
// says that it does not exist, not that it stands at the root of its drive.
void tst_WineEndToEnd::missingAtTheDriveRoot()
{
    QVERIFY(QDir().mkpath(onE(QStringLiteral("cache"))));
    const RunResult result = run({QStringLiteral("--"), QStringLiteral("/h")}, onE(QStringLiteral("cache")));
    QCOMPARE(result.exitCode, 0);
    const QString console = result.lines.join(QLatin1Char('\n'));
    QVERIFY2(result.lines.filter(QStringLiteral("already stands at the root of its drive")).isEmpty(), qPrintable(console));
    QCOMPARE(result.lines.value(result.lines.size() - 1), QStringLiteral("Nothing to remove: \"/h\" does not exist."));
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("h"))));
}

// Written through the ANSI code page (the log, and the console redirected, as here), a name of
// letters the code page lacks is escaped, never written with the look-alikes Windows would put
// in: those name another folder, which stands beside it.
void tst_WineEndToEnd::noLookAlikesWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("escaped");
    QTest::addColumn<QString>("lookAlike");
    QTest::newRow("fullwidth letters") << QStringLiteral("\uFF50\uFF48\uFF4F\uFF54\uFF4F\uFF53")
                                       << QStringLiteral("\\uff50\\uff48\\uff4f\\uff54\\uff4f\\uff53") << QStringLiteral("photos");
    QTest::newRow("a letter with a hook") << QStringLiteral("zdj\u0119cia") << QStringLiteral("zdj\\u0119cia")
                                          << QStringLiteral("zdjecia");
}

void tst_WineEndToEnd::noLookAlikesWritten()
{
    QFETCH(QString, name);
    QFETCH(QString, escaped);
    QFETCH(QString, lookAlike);
    plant(QStringLiteral("cache\\") + name, 2);
    makeFile(onE(QStringLiteral("cache\\") + lookAlike + QStringLiteral("\\keep.txt")), "keep me");

    const RunResult result = run({QStringLiteral("E:\\cache\\") + name});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.log.size(), 3);
    QVERIFY2(result.log.at(0).endsWith(QStringLiteral("]Start Vostrel folder:E:\\cache\\") + escaped), qPrintable(result.log.at(0)));
    QCOMPARE(result.lines.value(0), QStringLiteral("Move  \"E:\\\\cache\\\\%1\"  to  \"E:\\\\%1\"").arg(escaped));
    QVERIFY2(!result.rawLog.contains(lookAlike.toLatin1()), result.rawLog.constData());
    QCOMPARE(fileContent(onE(QStringLiteral("cache\\") + lookAlike + QStringLiteral("\\keep.txt"))), QStringLiteral("keep me"));
}

// Console output into a pipe whose reader has gone: the run goes on to its end, and the log says
// once that the console failed, as on Linux.
void tst_WineEndToEnd::consoleIntoAClosedPipe()
{
    // Far more console text than a pipe holds, so that writing goes on after the reader is gone.
    for (int i = 0; i < 2000; ++i)
        makeFile(onE(QStringLiteral("cache\\photos\\a-name-long-enough-to-fill-a-pipe-before-long-%1.txt").arg(i)));
    const QString status = scratch.filePath(QStringLiteral("status"));
    QFile::remove(status);
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(home);
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                       QStringLiteral("{ \"$0\" \"$1\" \"$2\" 2>&1; echo $? > \"$3\"; } | head -n 1 >&2"), wine,
                                       windowsProgram, QStringLiteral("E:\\cache\\photos"), status});
    QVERIFY(shell.waitForFinished(300000));
    QCOMPARE(consoleLinesOf(shell.readAllStandardError()).size(), 1);  // what the reader took before it went
    QCOMPARE(fileContent(status), QStringLiteral("0\n"));
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("cache\\photos"))));
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("photos"))));
    RunResult result;
    readLog(home, &result);
    QCOMPARE(result.log.size(), 4);
    verifyRecords(result.log.mid(0, 3), QStringLiteral("E:\\cache\\photos"), 2000);
    QVERIFY2(exactly(QStringLiteral("\\[") + kTimestamp + QStringLiteral("\\]Console output failed: .+; the run went on\\."))
                 .match(result.log.at(3)).hasMatch(), qPrintable(result.log.at(3)));
}

// Starts a copy of the unpacked program with the stand-in pdh.dll beside it (the shipped folder
// stays without one), from home, with `arguments`. The stand-in answers the collections with
// `script` and writes down what it was asked in the file whose path is returned.
QString tst_WineEndToEnd::startWithStandin(QProcess *process, const QString &script, const QStringList &arguments)
{
    const QString standin = qEnvironmentVariable("KESTRIN_STANDIN_PDH");
    const QString copy = scratch.filePath(QStringLiteral("with-standin"));
    const QString calls = scratch.filePath(QStringLiteral("standin.log"));
    [&] {
        QVERIFY2(QFileInfo(standin).isFile(), "KESTRIN_STANDIN_PDH does not name the stand-in pdh.dll");
        QDir(copy).removeRecursively();
        QVERIFY(QDir().mkpath(copy));
        const QDir shipped = QFileInfo(windowsProgram).absoluteDir();
        for (const QString &name : shipped.entryList(QDir::Files))
            QVERIFY(QFile::copy(shipped.filePath(name), copy + QLatin1Char('/') + name));
        QVERIFY(QFile::copy(standin, copy + QStringLiteral("/pdh.dll")));
    }();
    if (QTest::currentTestFailed())
        return calls;
    QFile::remove(calls);
    QProcessEnvironment withStandin = environment;
    withStandin.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;pdh=n"));
    withStandin.insert(QStringLiteral("KESTRIN_STANDIN_SCRIPT"), script);
    withStandin.insert(QStringLiteral("KESTRIN_STANDIN_LOG"), calls);
    // The disks the counter lists; the disk under E: cannot be told under wine, so physical disk
    // 0 stands in, under the name the system gives it.
    withStandin.insert(QStringLiteral("KESTRIN_STANDIN_INSTANCES"), QStringLiteral("1 F:,0 C: D:,_Total"));
    process->setProcessEnvironment(withStandin);
    process->setWorkingDirectory(home);
    process->start(wine, QStringList{copy + QStringLiteral("/kestrin.exe")} + arguments);
    return calls;
}

// Under wine the disk under E: cannot be told, so physical disk 0 stands in: the table reads it as
// it always has, but the adaptive pace does not take another disk's signal for the folder's. It
// says so and deletes at a steady 200 files a second, however quiet the stand-in's transfer time.
void tst_WineEndToEnd::adaptivePaceWithoutTheFolderDisk()
{
    plant(QStringLiteral("cache\\photos"), 300);
    QStringList script;
    for (int i = 0; i < 400; ++i)
        script << QStringLiteral("0.0001");
    QProcess process;
    startWithStandin(&process, script.join(QLatin1Char(',')), {QStringLiteral("--pace=adaptive"), QStringLiteral("E:\\cache\\photos")});
    if (QTest::currentTestFailed())
        return;
    const RunResult result = withoutBackgroundWarnings(finishRun(&process, home));
    QCOMPARE(result.exitCode, 0);

    QVERIFY2(result.lines.contains(QStringLiteral("Pace: adaptive; signal: none (the disk under the folder cannot be measured: "
                                                  "it has no disk of its own, as on tmpfs, NFS or overlay, or no disk was found)")),
             qPrintable(result.lines.join(QLatin1Char('\n'))));
    QVERIFY(result.lines.contains(QStringLiteral("Pace: no disk signal to be had; deleting at 200 files a second")));
    QCOMPARE(result.lines.filter(QStringLiteral("[Deleted]:")).size(), 300);
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("photos"))));
}

// The reading path with a counter that answers: wine has no PhysicalDisk counter, so a stand-in
// pdh.dll beside a copy of the program plays the disk, with scripted values, and writes down what
// it was asked. Each reading picks its batch; a busy time past 100 is taken as 100; a failed
// collection or formatting costs one warning and a batch at reading 0, and the next batch reads
// again, and so does a value below 0 (the stand-in gives it for the request time too, and a
// request time below 0 is no reading); the first reading covers at least 100 ms; the counter asked for is the one the console
// names (under wine the disk under E: cannot be told, so it is physical disk 0's, by the name the
// counter lists for it).
void tst_WineEndToEnd::pacingFromTheDiskCounter()
{
    plant(QStringLiteral("cache\\photos"), 550);
    QProcess process;
    const QString calls = startWithStandin(&process, QStringLiteral("12.5,45,70,95,150,-3,collect-fail,30,format-fail,60"),
                                           {QStringLiteral("E:\\cache\\photos")});
    if (QTest::currentTestFailed())
        return;
    int backgroundWarnings = 0;
    const RunResult result = withoutBackgroundWarnings(finishRun(&process, home), &backgroundWarnings);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(backgroundWarnings, 2);  // the worker's, and the final removal's

    QStringList readings;
    QList<int> batches;
    QStringList warnings;
    for (const QString &line : result.lines) {
        if (line.startsWith(QLatin1String("Disk usage: "))) {
            readings << line.section(QLatin1Char(' '), 2, 2);
            batches << 0;
        } else if (line.startsWith(QLatin1String("[Deleted]: "))) {
            QVERIFY2(!batches.isEmpty(), "a deletion before the first reading");
            ++batches.last();
        } else if (line.startsWith(QLatin1String("Failed to"))) {
            warnings << line;
        }
    }
    QCOMPARE(readings, (QStringList{QStringLiteral("12.5"), QStringLiteral("45"), QStringLiteral("70"), QStringLiteral("95"),
                                    QStringLiteral("100"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("30"),
                                    QStringLiteral("0"), QStringLiteral("60")}));
    QCOMPARE(batches, (QList<int>{100, 50, 20, 5, 5, 100, 100, 50, 100, 20}));
    QCOMPARE(warnings, (QStringList{QStringLiteral("Failed to get formatted counter value"), QStringLiteral("Failed to collect PDH data"),
                                    QStringLiteral("Failed to get formatted counter value")}));
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("photos"))));

    QFile file(calls);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList asked = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString counter = QStringLiteral("\\PhysicalDisk(0 C: D:)\\% Disk Time");
    QVERIFY2(asked.contains(QStringLiteral("add ") + counter), qPrintable(asked.join(QLatin1Char('\n'))));
    QVERIFY2(asked.contains(QStringLiteral("instances")), "the instances were never asked for");
    QVERIFY(asked.filter(QStringLiteral("(0 E:)")).isEmpty());
    QVERIFY(result.lines.contains(QStringLiteral("Disk time counter: ") + counter));
    // The query that paces the run is the last one opened (the one before it listed the disks).
    asked = asked.mid(asked.lastIndexOf(QStringLiteral("open")));
    const int baseline = asked.indexOf(QStringLiteral("collect baseline"));
    QVERIFY(baseline >= 0 && baseline + 1 < asked.size());
    QVERIFY2(asked.at(baseline + 1).section(QLatin1Char(' '), 1).toDouble() >= 100.0, qPrintable(asked.at(baseline + 1)));
    QCOMPARE(asked.filter(QStringLiteral("collect ")).size(), 1 + 10);  // the baseline, then one per batch
    QCOMPARE(asked.last(), QStringLiteral("close"));
}

// Written to a console, every name shows as it is, whatever the ANSI code page. wine gives a
// program a console when it runs on a terminal, so the run gets one from script(1).
void tst_WineEndToEnd::consoleShowsEveryName()
{
    makeFile(onE(QStringLiteral("cache\\\u7167\u7247\\caf\u00E9.jpg")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home);
    const QString command = QStringLiteral("'%1' '%2' 'E:\\cache\\\u7167\u7247'").arg(wine, windowsProgram);
    process.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    if (!process.waitForStarted())
        QSKIP("no script(1) here to give the run a terminal");
    QVERIFY(process.waitForFinished(300000));
    QCOMPARE(process.exitCode(), 0);
    QString console = QString::fromUtf8(process.readAllStandardOutput());
    console.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]"))).remove(QLatin1Char('\r'));
    const QStringList lines = console.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.contains(QStringLiteral("Move  \"E:\\\\cache\\\\\u7167\u7247\"  to  \"E:\\\\\u7167\u7247\"")), qPrintable(console));
    QVERIFY2(!lines.filter(QRegularExpression(QStringLiteral("^\\[Deleted\\]: \"E:/\u7167\u7247/caf\u00E9\\.jpg\"   \\d+  ms$"))).isEmpty(),
             qPrintable(console));
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("\u7167\u7247"))));
}

// The 8.3 short name wine gives `name` in the Windows folder `folder`, as `dir /x` lists it; empty
// when it gives none.
QString tst_WineEndToEnd::shortNameOf(const QString &folder, const QString &name)
{
    QProcess dir;
    dir.setProcessEnvironment(environment);
    dir.start(wine, {QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("dir"), QStringLiteral("/x"), folder});
    if (!dir.waitForFinished(300000))
        return QString();
    const QRegularExpression listed(QStringLiteral("\\s(\\S+)\\s+") + QRegularExpression::escape(name) + QStringLiteral("\r?$"),
                                    QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = listed.match(QString::fromLocal8Bit(dir.readAllStandardOutput()));
    return match.hasMatch() && match.captured(1) != QLatin1String("<DIR>") ? match.captured(1) : QString();
}

// Ctrl+C (wine turns a SIGINT into the Ctrl+C event a console gives) stops the run between files:
// the folder stays at the root of its drive under its own name, the console and the log say
// where it is and how to go on, and the exit status is 130. Going on as told finishes it.
// Given by its 8.3 short name, the folder waits under its long name, the one its owner knows.
// A name that cmd.exe would read as another (it expands %OS% between quotes too) gets no command:
// the words say so and give the path escaped.
void tst_WineEndToEnd::stopOnCtrlC_data()
{
    QTest::addColumn<bool>("shortName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("goOn");  // after "to go on, "
    QTest::newRow("by its name") << false << QStringLiteral("photographs") << QStringLiteral("run: kestrin E:\\photographs");
    QTest::newRow("by its 8.3 short name") << true << QStringLiteral("photographs")
                                           << QStringLiteral("run: kestrin E:\\photographs");
    QTest::newRow("a name cmd.exe expands")
        << false << QStringLiteral("photos%OS%")
        << QStringLiteral("run kestrin again on that folder; its name cannot be typed safely into cmd.exe, so no command "
                          "is given: escaped, it is \"E:\\\\photos%OS%\"");
}

void tst_WineEndToEnd::stopOnCtrlC()
{
    QFETCH(bool, shortName);
    QFETCH(QString, name);
    QFETCH(QString, goOn);
    // Enough files that the pauses between batches alone (20 ms after each 100) outlast the way
    // of the stop request into the program, on any machine.
    plant(QStringLiteral("cache\\") + name, 5000);
    QString target = QStringLiteral("E:\\cache\\") + name;
    if (shortName) {
        const QString typed = shortNameOf(QStringLiteral("E:\\cache"), name);
        if (typed.isEmpty())
            QSKIP("this wine lists no 8.3 short names (dir /x shows none)");
        target = QStringLiteral("E:\\cache\\") + typed;
    }
    const QString relocated = QStringLiteral("E:\\") + name;

    QScopedPointer<QProcess> running(program({target}));
    running->setReadChannel(QProcess::StandardError);
    running->start();
    QVERIFY(running->waitForStarted());
    QByteArray console;
    while (!console.contains("Total files to delete") && running->waitForReadyRead(120000))
        console += running->readAllStandardError();
    QVERIFY2(console.contains("Total files to delete"), console.constData());
    QCOMPARE(::kill(pid_t(running->processId()), SIGINT), 0);
    QVERIFY(running->waitForFinished(300000));
    console += running->readAllStandardError();
    QCOMPARE(running->exitStatus(), QProcess::NormalExit);
    RunResult ctrlC;
    ctrlC.lines = consoleLinesOf(console);
    const QStringList lines = withoutBackgroundWarnings(ctrlC).lines;
    QVERIFY2(running->exitCode() == 130, qPrintable(lines.join(QLatin1Char('\n'))));

    QCOMPARE(lines.value(0), QStringLiteral("Move  %1  to  %2").arg(inQuotes(target), inQuotes(relocated)));
    QCOMPARE(lines.last(), QStringLiteral("Stopped by Ctrl+C: what is left of %1 is at %2; to go on, %3")
                               .arg(inQuotes(target), inQuotes(relocated), goOn));
    RunResult stopped;
    readLog(home, &stopped);
    QCOMPARE(stopped.log.size(), 3);
    QVERIFY2(stopped.log.at(2).endsWith(QStringLiteral("]Stopped by Ctrl+C: what is left is at %1; to go on, %2").arg(relocated, goOn)),
             qPrintable(stopped.log.at(2)));
    // Stopped between files: what was not deleted waits under the folder's long name.
    const int deleted = lines.filter(QStringLiteral("[Deleted]:")).size();
    QVERIFY2(deleted < 5000, "the run was not stopped before its end");
    QCOMPARE(QDir(onE(name)).entryList(QDir::Files).size(), 5000 - deleted);
    QVERIFY(!QFileInfo::exists(onE(QStringLiteral("cache\\") + name)));
    QCOMPARE(QDir(onE(QString())).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{QStringLiteral("cache"), name}));

    QFile::remove(home + QStringLiteral("/kestrin.log"));
    const RunResult after = run({relocated});
    QCOMPARE(after.exitCode, 0);
    verifyRecords(after.log, relocated, 5000 - deleted);
    QVERIFY(!QFileInfo::exists(onE(name)));
}

QTEST_GUILESS_MAIN(tst_WineEndToEnd)
#include "tst_wine_endtoend.moc"
