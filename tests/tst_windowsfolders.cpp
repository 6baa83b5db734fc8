#include "platform/logfile.h"
#include "platform/targetfolder.h"
#include "platform/winfile.h"

#include <QtTest>

#include <atomic>
#include <thread>

#include <windows.h>

using platform::FolderHandle;
using platform::kNoFolder;
using platform::TargetFolder;

// The Windows folder calls on real folders (under wine in the tests): what a removal reports is
// what happened to the name, what cannot be told is not taken for gone, and a folder is found
// again only as the very folder it was.
class tst_WindowsFolders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readOnlyFileWithOtherLinks_data();
    void readOnlyFileWithOtherLinks();
    void stillOpenElsewhereIsNotDeleted();
    void heldWithoutSharing();
    void heldBrieflyIsWaitedFor();
    void entryExists_data();
    void entryExists();
    void emptyFolderRemoval_data();
    void emptyFolderRemoval();
    void parentFolder();
    void volumeRootOfTheOpenedFolder_data();
    void volumeRootOfTheOpenedFolder();
    void workingDirectory_data();
    void workingDirectory();
    void targetForms_data();
    void targetForms();
    void targetOnTheDriveRoot();
    void targetMovedToTheDriveRoot();
    void targetKeepsItsOwnName_data();
    void targetKeepsItsOwnName();
    void entryIdentity_data();
    void entryIdentity();
    void logFile_data();
    void logFile();

private:
    QString path(const QString &relative) const { return QDir::toNativeSeparators(scratch->filePath(relative)); }
    FolderHandle open(const QString &relative);
    void makeFile(const QString &relative, const QByteArray &content = "x");
    platform::NativeString name(const char *text) const { return platform::nativeForm(QString::fromUtf8(text)); }

    QScopedPointer<QTemporaryDir> scratch;
    QList<FolderHandle> opened;
    QString driveRootFolder;  // a folder made on the scratch drive's root, removed after the test
};

static const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

static bool exists(const QString &path)
{
    return GetFileAttributesW(wide(path)) != INVALID_FILE_ATTRIBUTES;
}

static platform::FileIdentity identityAt(const QString &path)
{
    platform::FileIdentity identity;
    const HANDLE handle = platform::windows::openPath(platform::windows::longForm(path), FILE_READ_ATTRIBUTES, true);
    if (handle != INVALID_HANDLE_VALUE) {
        platform::windows::identityOfHandle(handle, &identity);
        CloseHandle(handle);
    }
    return identity;
}

void tst_WindowsFolders::init()
{
    scratch.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid());
}

void tst_WindowsFolders::cleanup()
{
    for (const FolderHandle folder : qAsConst(opened))
        platform::closeFolder(folder);
    opened.clear();
    if (!driveRootFolder.isEmpty())
        QDir(driveRootFolder).removeRecursively();
    driveRootFolder.clear();
    QDir::setCurrent(QDir::tempPath());
    scratch.reset();
}

FolderHandle tst_WindowsFolders::open(const QString &relative)
{
    const HANDLE handle = platform::windows::openPath(platform::windows::longForm(path(relative)), platform::windows::kFolderAccess, true);
    const FolderHandle folder = handle == INVALID_HANDLE_VALUE ? kNoFolder : reinterpret_cast<FolderHandle>(handle);
    if (folder != kNoFolder)
        opened.append(folder);
    return folder;
}

void tst_WindowsFolders::makeFile(const QString &relative, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(scratch->filePath(relative)).absolutePath());
    QFile file(scratch->filePath(relative));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(relative));
    file.write(content);
}

// The read-only attribute belongs to the file, not to one of its names: a file that also has a
// name outside the tree stays, read-only; one with a single name goes.
void tst_WindowsFolders::readOnlyFileWithOtherLinks_data()
{
    QTest::addColumn<bool>("otherLink");
    QTest::newRow("one name") << false;
    QTest::newRow("another name outside") << true;
}

void tst_WindowsFolders::readOnlyFileWithOtherLinks()
{
    QFETCH(bool, otherLink);
    makeFile(QStringLiteral("tree/ro.txt"), "kept");
    if (otherLink)
        QVERIFY(CreateHardLinkW(wide(path(QStringLiteral("outside.txt"))), wide(path(QStringLiteral("tree/ro.txt"))), nullptr));
    QVERIFY(SetFileAttributesW(wide(path(QStringLiteral("tree/ro.txt"))), FILE_ATTRIBUTE_READONLY));
    const FolderHandle tree = open(QStringLiteral("tree"));
    QVERIFY(tree != kNoFolder);

    quint32 error = 0;
    const bool removed = platform::removeEntry(tree, platform::nameRef(name("ro.txt")), &error);
    QCOMPARE(removed, !otherLink);
    QCOMPARE(exists(path(QStringLiteral("tree/ro.txt"))), otherLink);
    if (otherLink) {
        QCOMPARE(error, quint32(ERROR_ACCESS_DENIED));
        const DWORD attributes = GetFileAttributesW(wide(path(QStringLiteral("outside.txt"))));
        QVERIFY(attributes != INVALID_FILE_ATTRIBUTES);
        QVERIFY2(attributes & FILE_ATTRIBUTE_READONLY, "the name outside the tree lost its read-only attribute");
    }
}

// "Deleted" means the name is gone. Where deletion waits for the last handle to close, a file
// another process holds open (sharing its deletion) is still there afterwards: not deleted.
void tst_WindowsFolders::stillOpenElsewhereIsNotDeleted()
{
    makeFile(QStringLiteral("tree/held.txt"));
    const FolderHandle tree = open(QStringLiteral("tree"));
    const HANDLE holder = CreateFileW(wide(path(QStringLiteral("tree/held.txt"))), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);

    quint32 error = 0;
    const bool removed = platform::removeEntry(tree, platform::nameRef(name("held.txt")), &error);
    const bool stillThere = platform::entryExists(tree, platform::nameRef(name("held.txt")));
    CloseHandle(holder);
    QCOMPARE(removed, !stillThere);
    if (!removed)
        QCOMPARE(error, quint32(ERROR_DELETE_PENDING));
    QVERIFY2(!exists(path(QStringLiteral("tree/held.txt"))), "gone once its last handle closed");
}

// A file held without sharing its deletion for the whole time stays, with the system's reason.
void tst_WindowsFolders::heldWithoutSharing()
{
    makeFile(QStringLiteral("tree/locked.txt"));
    const FolderHandle tree = open(QStringLiteral("tree"));
    const HANDLE holder = CreateFileW(wide(path(QStringLiteral("tree/locked.txt"))), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    quint32 error = 0;
    const bool removed = platform::removeEntry(tree, platform::nameRef(name("locked.txt")), &error);
    CloseHandle(holder);
    QVERIFY(!removed);
    QCOMPARE(error, quint32(ERROR_SHARING_VIOLATION));
    QVERIFY(exists(path(QStringLiteral("tree/locked.txt"))));
}

// A scanner that lets go of the file a moment later does not cost the deletion: the holder
// lets go 50 ms after the deletion has started, well inside the half second it is waited for.
void tst_WindowsFolders::heldBrieflyIsWaitedFor()
{
    makeFile(QStringLiteral("tree/scanned.txt"));
    const FolderHandle tree = open(QStringLiteral("tree"));
    const HANDLE holder = CreateFileW(wide(path(QStringLiteral("tree/scanned.txt"))), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    std::atomic<bool> started{false};
    std::thread scanner([&] {
        while (!started)
            Sleep(1);
        Sleep(50);
        CloseHandle(holder);
    });
    quint32 error = 0;
    started = true;
    const bool removed = platform::removeEntry(tree, platform::nameRef(name("scanned.txt")), &error);
    scanner.join();
    QVERIFY2(removed, qPrintable(platform::errorText(error)));
    QVERIFY(!exists(path(QStringLiteral("tree/scanned.txt"))));
}

void tst_WindowsFolders::entryExists_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("exists");

    QTest::newRow("a file") << QStringLiteral("file.txt") << true;
    QTest::newRow("a folder") << QStringLiteral("sub") << true;
    QTest::newRow("missing") << QStringLiteral("missing.txt") << false;
    // A name the system will not even look up cannot be told gone.
    QTest::newRow("a name with a stream") << QStringLiteral("file.txt:stream") << true;
    QTest::newRow("dot-dot") << QStringLiteral("..") << true;
}

void tst_WindowsFolders::entryExists()
{
    QFETCH(QString, entry);
    QFETCH(bool, exists);
    makeFile(QStringLiteral("tree/file.txt"));
    QVERIFY(QDir().mkpath(scratch->filePath(QStringLiteral("tree/sub"))));
    const FolderHandle tree = open(QStringLiteral("tree"));
    QCOMPARE(platform::entryExists(tree, platform::nameRef(platform::nativeForm(entry))), exists);
}

void tst_WindowsFolders::emptyFolderRemoval_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<quint32>("error");

    QTest::newRow("the emptied folder") << QStringLiteral("same") << true << quint32(0);
    QTest::newRow("another folder took its name") << QStringLiteral("replaced") << false << quint32(0);
    QTest::newRow("a file took its name") << QStringLiteral("file") << false << quint32(0);
    QTest::newRow("not empty") << QStringLiteral("full") << false << quint32(ERROR_DIR_NOT_EMPTY);
    QTest::newRow("gone") << QStringLiteral("gone") << false << quint32(ERROR_FILE_NOT_FOUND);
}

void tst_WindowsFolders::emptyFolderRemoval()
{
    QFETCH(QString, situation);
    QFETCH(bool, removed);
    QFETCH(quint32, error);
    QVERIFY(QDir().mkpath(scratch->filePath(QStringLiteral("tree/emptied"))));
    const platform::FileIdentity identity = identityAt(path(QStringLiteral("tree/emptied")));
    const QString emptied = scratch->filePath(QStringLiteral("tree/emptied"));
    if (situation == QLatin1String("replaced")) {
        QVERIFY(QDir().rename(emptied, emptied + QStringLiteral("-before")));
        QVERIFY(QDir().mkpath(emptied));
    } else if (situation == QLatin1String("file")) {
        QVERIFY(QDir().rmdir(emptied));
        makeFile(QStringLiteral("tree/emptied"));
    } else if (situation == QLatin1String("full")) {
        makeFile(QStringLiteral("tree/emptied/left.txt"));
    } else if (situation == QLatin1String("gone")) {
        QVERIFY(QDir().rmdir(emptied));
    }
    const FolderHandle tree = open(QStringLiteral("tree"));
    quint32 got = 12345;
    QCOMPARE(platform::removeEmptyFolder(tree, platform::nameRef(name("emptied")), identity, &got), removed);
    if (!removed)
        QCOMPARE(got, error);
    QCOMPARE(exists(path(QStringLiteral("tree/emptied"))), situation != QLatin1String("same") && situation != QLatin1String("gone"));
}

// A folder's parent, reached through the folder, is the folder it stands in; the root of a drive
// has none. (After a move the caller checks what it got: wine answers with the path the handle
// was opened by.)
void tst_WindowsFolders::parentFolder()
{
    QVERIFY(QDir().mkpath(scratch->filePath(QStringLiteral("a/b"))));
    const FolderHandle b = open(QStringLiteral("a/b"));
    QVERIFY(b != kNoFolder);
    FolderHandle parent = kNoFolder;
    QVERIFY(platform::openParentFolder(b, &parent));
    opened.append(parent);
    platform::FileIdentity identity;
    QVERIFY(platform::identityOf(parent, &identity));
    QCOMPARE(identity, identityAt(path(QStringLiteral("a"))));

    const QString drive = QDir::toNativeSeparators(QDir::rootPath()).left(3);
    const HANDLE root = platform::windows::openPath(platform::windows::longForm(drive), platform::windows::kFolderAccess, false);
    QVERIFY(root != INVALID_HANDLE_VALUE);
    opened.append(reinterpret_cast<FolderHandle>(root));
    FolderHandle above = kNoFolder;
    QVERIFY(!platform::openParentFolder(reinterpret_cast<FolderHandle>(root), &above));
}

// Whether an opened folder is the root of its volume is read from the folder, whatever path led
// to it: with no known root to compare with, from the path the system has for it.
void tst_WindowsFolders::volumeRootOfTheOpenedFolder_data()
{
    QTest::addColumn<QString>("folder");  // DRIVE: the scratch folder's drive, "C:"
    QTest::addColumn<bool>("root");

    QTest::newRow("the drive's root") << QStringLiteral("\\\\?\\DRIVE\\") << true;
    QTest::newRow("the drive's root, device form") << QStringLiteral("\\\\.\\DRIVE\\") << true;
    QTest::newRow("the drive's root, through a folder and back") << QStringLiteral("DRIVE\\SCRATCHNAME\\..") << true;
    QTest::newRow("a folder on it") << QStringLiteral("SCRATCH") << false;
}

void tst_WindowsFolders::volumeRootOfTheOpenedFolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, root);
    const QString scratchPath = QDir::toNativeSeparators(scratch->path());
    const QString topFolder = scratchPath.mid(3).section(QLatin1Char('\\'), 0, 0);
    folder.replace(QStringLiteral("SCRATCHNAME"), topFolder).replace(QStringLiteral("SCRATCH"), scratchPath)
        .replace(QStringLiteral("DRIVE"), scratchPath.left(2));
    const HANDLE handle = CreateFileW(wide(folder), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    QVERIFY2(handle != INVALID_HANDLE_VALUE, qPrintable(folder));
    opened.append(reinterpret_cast<FolderHandle>(handle));
    platform::FileIdentity identity;
    QVERIFY(platform::windows::identityOfHandle(handle, &identity));
    QCOMPARE(platform::windows::isVolumeRoot(handle, identity, INVALID_HANDLE_VALUE), root);
}

void tst_WindowsFolders::workingDirectory_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("holds");

    QTest::newRow("the folder itself") << QStringLiteral("a/b/c") << true;
    QTest::newRow("its parent") << QStringLiteral("a/b") << true;
    QTest::newRow("far above") << QStringLiteral("a") << true;
    QTest::newRow("a sibling") << QStringLiteral("a/x") << false;
    QTest::newRow("below it") << QStringLiteral("a/b/c/d") << false;
}

void tst_WindowsFolders::workingDirectory()
{
    QFETCH(QString, folder);
    QFETCH(bool, holds);
    QVERIFY(QDir().mkpath(scratch->filePath(QStringLiteral("a/b/c/d"))));
    QVERIFY(QDir().mkpath(scratch->filePath(QStringLiteral("a/x"))));
    const FolderHandle handle = open(folder);
    QVERIFY(handle != kNoFolder);
    QVERIFY(QDir::setCurrent(scratch->filePath(QStringLiteral("a/b/c"))));
    QCOMPARE(platform::holdsWorkingDirectory(handle), holds);
}

// How each spelling of one folder is found: the folder itself, open, with its parent, not at the
// root of its drive.
void tst_WindowsFolders::targetForms_data()
{
    QTest::addColumn<QString>("argument");  // SCRATCH: the scratch folder's full path

    QTest::newRow("full path") << QStringLiteral("SCRATCH\\cache\\photos");
    QTest::newRow("long form") << QStringLiteral("\\\\?\\SCRATCH\\cache\\photos");
    QTest::newRow("device form") << QStringLiteral("\\\\.\\SCRATCH\\cache\\photos");
    QTest::newRow("forward slashes") << QStringLiteral("SCRATCH/cache/photos/");
    QTest::newRow("trailing dot and space, as Win32 trims them") << QStringLiteral("SCRATCH\\cache\\photos. ");
    QTest::newRow("relative") << QStringLiteral("cache\\photos");
}

void tst_WindowsFolders::targetForms()
{
    QFETCH(QString, argument);
    QVERIFY(QDir().mkpath(scratch->filePath(QStringLiteral("cache/photos"))));
    QVERIFY(QDir::setCurrent(scratch->path()));
    argument.replace(QStringLiteral("SCRATCH"), QDir::toNativeSeparators(scratch->path()));
    TargetFolder target(platform::nativeForm(argument));
    QCOMPARE(target.state(), TargetFolder::State::Folder);
    QCOMPARE(platform::displayForm(target.name()), QStringLiteral("photos"));
    QVERIFY(!target.atDriveRoot());
    platform::FileIdentity folder;
    platform::FileIdentity parent;
    QVERIFY(platform::identityOf(target.folder(), &folder) && platform::identityOf(target.parent(), &parent));
    QCOMPARE(folder, identityAt(path(QStringLiteral("cache/photos"))));
    QCOMPARE(parent, identityAt(path(QStringLiteral("cache"))));
    QVERIFY(target.relocatedDisplay().endsWith(QStringLiteral("\\photos")));
}

// A folder that stands on its drive's root already is not moved, and goes from there: its
// parent is the root folder, not the volume ("\\?\C:" opens the device).
void tst_WindowsFolders::targetOnTheDriveRoot()
{
    const QString drive = QDir::toNativeSeparators(QDir::tempPath()).left(2);
    const QString name = QStringLiteral("kestrin-root-%1").arg(QCoreApplication::applicationPid());
    driveRootFolder = drive + QLatin1Char('\\') + name;
    QVERIFY(QDir().mkpath(driveRootFolder));
    for (const QString &argument : {QStringLiteral("\\\\?\\") + driveRootFolder, QStringLiteral("\\\\.\\") + driveRootFolder}) {
        TargetFolder target(platform::nativeForm(argument));
        QCOMPARE(target.state(), TargetFolder::State::Folder);
        QVERIFY2(target.atDriveRoot(), qPrintable(argument));
        quint32 error = 0;
        QVERIFY(!target.moveToDriveRoot(&error));
        QCOMPARE(error, quint32(ERROR_ALREADY_EXISTS));
        platform::FileIdentity parent;
        QVERIFY(platform::identityOf(target.parent(), &parent));
        QCOMPARE(parent, identityAt(drive + QLatin1Char('\\')));
    }
    TargetFolder target(platform::nativeForm(QStringLiteral("\\\\?\\") + driveRootFolder));
    target.closeFolder();
    quint32 error = 0;
    QVERIFY2(target.removeFolder(&error), qPrintable(platform::errorText(error)));
    QVERIFY(!exists(driveRootFolder));
}

// The move lands in the root folder that was opened, under the folder's own name; the folder is
// the same and is removed from there.
void tst_WindowsFolders::targetMovedToTheDriveRoot()
{
    const QString drive = QDir::toNativeSeparators(QDir::tempPath()).left(2);
    const QString name = QStringLiteral("kestrin-move-%1").arg(QCoreApplication::applicationPid());
    driveRootFolder = drive + QLatin1Char('\\') + name;
    makeFile(QStringLiteral("cache/") + name + QStringLiteral("/inside.txt"));
    const platform::FileIdentity before = identityAt(path(QStringLiteral("cache/") + name));

    TargetFolder target(platform::nativeForm(QStringLiteral("\\\\?\\") + path(QStringLiteral("cache/") + name)));
    QCOMPARE(target.state(), TargetFolder::State::Folder);
    QVERIFY(!target.atDriveRoot());
    QCOMPARE(target.relocatedDisplay(), QStringLiteral("\\\\?\\") + driveRootFolder);
    quint32 error = 0;
    QVERIFY2(target.moveToDriveRoot(&error), qPrintable(platform::errorText(error)));
    QVERIFY(target.atDriveRoot());
    QVERIFY(exists(driveRootFolder + QStringLiteral("\\inside.txt")));
    QVERIFY(!exists(path(QStringLiteral("cache/") + name)));
    platform::FileIdentity folder;
    QVERIFY(platform::identityOf(target.folder(), &folder));
    QCOMPARE(folder, before);
    // Reached through the handle at its new place.
    QVERIFY(platform::entryExists(target.folder(), platform::nameRef(platform::nativeForm(QStringLiteral("inside.txt")))));
    QVERIFY(platform::removeEntry(target.folder(), platform::nameRef(platform::nativeForm(QStringLiteral("inside.txt"))), &error));
    target.closeFolder();
    QVERIFY2(target.removeFolder(&error), qPrintable(platform::errorText(error)));
    QVERIFY(!exists(driveRootFolder));
}

// Reached by its 8.3 short name or in another case, the folder goes to the root under the name
// it has: moved as the argument spelt it, "PHOT~4RV" would become its only name. wine makes a
// short name for a long one the way Windows does on a volume that keeps them.
void tst_WindowsFolders::targetKeepsItsOwnName_data()
{
    QTest::addColumn<QString>("spelling");
    QTest::newRow("8.3 short name") << QStringLiteral("short");
    QTest::newRow("another case") << QStringLiteral("case");
}

void tst_WindowsFolders::targetKeepsItsOwnName()
{
    QFETCH(QString, spelling);
    const QString drive = QDir::toNativeSeparators(QDir::tempPath()).left(2);
    const QString name = QStringLiteral("kestrin-long-name-%1").arg(QCoreApplication::applicationPid());
    driveRootFolder = drive + QLatin1Char('\\') + name;
    makeFile(QStringLiteral("cache/") + name + QStringLiteral("/inside.txt"));
    const QString longPath = path(QStringLiteral("cache/") + name);

    QString argument = path(QStringLiteral("cache/")) + name.toUpper();
    if (spelling == QLatin1String("short")) {
        wchar_t shortPath[MAX_PATH];
        const DWORD length = GetShortPathNameW(wide(longPath), shortPath, MAX_PATH);
        QVERIFY2(length > 0 && length < MAX_PATH, qPrintable(platform::errorText(GetLastError())));
        argument = QString::fromWCharArray(shortPath, int(length));
        if (argument.section(QLatin1Char('\\'), -1) == name)
            QSKIP("this volume keeps no short names");
    }
    const QString typed = argument.section(QLatin1Char('\\'), -1);
    QVERIFY2(typed != name, qPrintable(typed));

    TargetFolder target(platform::nativeForm(argument));
    QCOMPARE(target.state(), TargetFolder::State::Folder);
    QCOMPARE(platform::displayForm(target.name()), name);
    QCOMPARE(target.relocatedDisplay(), driveRootFolder);
    platform::FileIdentity folder;
    QVERIFY(platform::identityOf(target.folder(), &folder));
    QCOMPARE(folder, identityAt(longPath));
    quint32 error = 0;
    QVERIFY2(target.moveToDriveRoot(&error), qPrintable(platform::errorText(error)));
    QVERIFY(target.standsWhereLeft(&error));
    // Its name at the root is the long one, in its own case, as a listing of the root shows it.
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW(wide(driveRootFolder), &found);
    QVERIFY(find != INVALID_HANDLE_VALUE);
    FindClose(find);
    QCOMPARE(QString::fromWCharArray(found.cFileName), name);
    QVERIFY(exists(driveRootFolder + QStringLiteral("\\inside.txt")));
    QVERIFY(platform::removeEntry(target.folder(), platform::nameRef(platform::nativeForm(QStringLiteral("inside.txt"))), &error));
    QVERIFY2(target.removeFolder(&error), qPrintable(platform::errorText(error)));
    QVERIFY(!exists(driveRootFolder));
}

// An entry's identity, asked through its parent without following a link: the entry's own, or an
// error that says why there is none.
void tst_WindowsFolders::entryIdentity_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("known");
    QTest::addColumn<quint32>("error");

    QTest::newRow("a file") << QStringLiteral("file.txt") << true << quint32(0);
    QTest::newRow("a folder") << QStringLiteral("sub") << true << quint32(0);
    QTest::newRow("a file held without sharing") << QStringLiteral("held.txt") << true << quint32(0);
    QTest::newRow("missing") << QStringLiteral("missing") << false << quint32(ERROR_FILE_NOT_FOUND);
    QTest::newRow("dot-dot") << QStringLiteral("..") << false << quint32(ERROR_INVALID_NAME);
    QTest::newRow("a stream") << QStringLiteral("file.txt:stream") << false << quint32(ERROR_INVALID_NAME);
}

void tst_WindowsFolders::entryIdentity()
{
    QFETCH(QString, entry);
    QFETCH(bool, known);
    QFETCH(quint32, error);
    makeFile(QStringLiteral("tree/file.txt"));
    makeFile(QStringLiteral("tree/held.txt"));
    QVERIFY(QDir().mkpath(scratch->filePath(QStringLiteral("tree/sub"))));
    // Reading attributes needs no sharing: a file another process keeps to itself is still asked.
    const HANDLE held = CreateFileW(wide(path(QStringLiteral("tree/held.txt"))), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    const FolderHandle tree = open(QStringLiteral("tree"));
    QVERIFY(tree != kNoFolder);

    platform::FileIdentity identity;
    quint32 got = 0;
    const bool answered = platform::entryIdentity(tree, platform::nameRef(platform::nativeForm(entry)), &identity, &got);
    CloseHandle(held);
    QCOMPARE(answered, known);
    if (known)
        QCOMPARE(identity, identityAt(path(QStringLiteral("tree/") + entry)));
    else
        QCOMPARE(got, error);
}

// The run log: appended to as text with CR LF, and only when it is a plain file with one name.
void tst_WindowsFolders::logFile_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("opens");

    QTest::newRow("new") << QStringLiteral("new") << true;
    QTest::newRow("existing") << QStringLiteral("existing") << true;
    QTest::newRow("with another hard link") << QStringLiteral("linked") << false;
    QTest::newRow("a folder") << QStringLiteral("folder") << false;
}

void tst_WindowsFolders::logFile()
{
    QFETCH(QString, situation);
    QFETCH(bool, opens);
    const QString log = scratch->filePath(QStringLiteral("kestrin.log"));
    if (situation != QLatin1String("new") && situation != QLatin1String("folder"))
        makeFile(QStringLiteral("kestrin.log"), "before\r\n");
    if (situation == QLatin1String("linked"))
        QVERIFY(CreateHardLinkW(wide(path(QStringLiteral("elsewhere.log"))), wide(path(QStringLiteral("kestrin.log"))), nullptr));
    if (situation == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(log));

    {
        QFile file;
        QString why;
        QCOMPARE(platform::openLogFile(log, &file, &why), opens);
        if (opens) {
            QVERIFY(why.isEmpty());
            QCOMPARE(file.write("one\ntwo\n"), qint64(8));
        } else {
            QVERIFY(!why.isEmpty());
            QVERIFY(!file.isOpen());
        }
    }
    if (situation == QLatin1String("folder")) {
        QVERIFY(QFileInfo(log).isDir());
        return;
    }
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray expected = situation == QLatin1String("new") ? QByteArray("one\r\ntwo\r\n")
                              : opens ? QByteArray("before\r\none\r\ntwo\r\n") : QByteArray("before\r\n");
    QCOMPARE(written.readAll(), expected);
}

QTEST_GUILESS_MAIN(tst_WindowsFolders)
#include "tst_windowsfolders.moc"
