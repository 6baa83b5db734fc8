#include "deletion/filelister.h"
#include "deletion/foldertree.h"
#include "deletion/leftbehind.h"
#include "deletion/treewalker.h"
#include "platform/movealarm.h"
#include "messagelog.h"
#include "openedfolder.h"

#include <QtTest>

#ifdef Q_OS_WIN
// QFile::link makes a shortcut file on Windows, and junctions need a tool wine lacks.
#define REQUIRE_LINKS() QSKIP("no links to make here; the Linux run covers them")
#include <windows.h>
#else
#define REQUIRE_LINKS()
#include "platform/stoprequest.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using platform::MoveAlarm;
using platform::TargetFolder;

// Deletion below an open work folder: listed files one by one, then everything left. The cases
// that swap a folder for a link between the listing and the deletion put files with the listed
// names outside, so that any deletion through the link would show.
class tst_FolderTree : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void removesListedFiles();
    void refusesNamesThatAreNotPlain_data();
    void refusesNamesThatAreNotPlain();
    void removeContentsTakesEverything();
    void folderSwappedBeforeDeletion_data();
    void folderSwappedBeforeDeletion();
    void folderSwappedWhileHeldOpen();
    void subtreeMovedOutIsLeftAlone_data();
    void subtreeMovedOutIsLeftAlone();
    void movedOutSeenAtTheNextFile_data();
    void movedOutSeenAtTheNextFile();
    void sizeLookupChecksAsADeletionDoes();
    void subtreeRenamedInsideGoesWithTheRemoval_data();
    void subtreeRenamedInsideGoesWithTheRemoval();
    void goneIsNotFailed();
    void workFolderMovedAwayStopsEverything_data();
    void workFolderMovedAwayStopsEverything();
    void workFolderMovedDuringTheRemoval();
#ifndef Q_OS_WIN
    void stopAskedDuringTheRemoval_data();
    void stopAskedDuringTheRemoval();
#endif
    void removalLeavesAFolderMovedOutOfTheTree_data();
    void removalLeavesAFolderMovedOutOfTheTree();
    void removalEntersOnlyTheFolderItRead();
    void folderSwappedForLinkBeforeRemoval();
    void linksInsideAreRemovedThemselves();
    void namesThatAreNotValidText();
    void deeperThanTheDescriptorLimit();
#ifdef Q_OS_WIN
    void mountPointsAndJunctionsAreNotEntered_data();
    void mountPointsAndJunctionsAreNotEntered();
    void readOnlyFoldersGoAsReadOnlyFilesDo();
#endif

private:
    QString inRoot(const QString &relative) const { return root + QLatin1Char('/') + relative; }
    QString inOutside(const QString &relative) const { return outside->filePath(relative); }
    void makeFile(const QString &path, const QByteArray &content = "x");
    void makeLink(const QString &target, const QString &link);
    void swapForLink(const QString &folder, const QString &target);
    void verifyOutsideIntact();
    void openRoot();

    QScopedPointer<QTemporaryDir> scratch;
    QScopedPointer<QTemporaryDir> outside;  // what must survive, with the same names as inside
    QString root;
    std::unique_ptr<TargetFolder> work;     // root, opened as a run opens it
};

void tst_FolderTree::init()
{
    scratch.reset(new QTemporaryDir);
    outside.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid() && outside->isValid());
    root = scratch->filePath(QStringLiteral("work"));
    for (int i = 0; i < 3; ++i) {
        makeFile(inRoot(QStringLiteral("sub/f%1").arg(i)));
        makeFile(inOutside(QStringLiteral("f%1").arg(i)), "outside");
    }
    makeFile(inRoot(QStringLiteral("sub/.hidden")));
    makeFile(inOutside(QStringLiteral(".hidden")), "outside");
    makeFile(inRoot(QStringLiteral("top.txt")));
    makeFile(inRoot(QStringLiteral("a/b/c/deep.txt")));
}

void tst_FolderTree::cleanup()
{
    work.reset();
    outside.reset();
    scratch.reset();
}

void tst_FolderTree::openRoot()
{
    work = openTarget(root);
    QCOMPARE(work->state(), TargetFolder::State::Folder);
}

void tst_FolderTree::makeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

void tst_FolderTree::makeLink(const QString &target, const QString &link)
{
    QVERIFY(QFile::link(target, link));
}

// The attack: the folder goes elsewhere inside the tree and a link to `target` takes its name.
void tst_FolderTree::swapForLink(const QString &folder, const QString &target)
{
    QVERIFY(QDir().rename(folder, folder + QStringLiteral(".moved")));
    makeLink(target, folder);
}

void tst_FolderTree::verifyOutsideIntact()
{
    for (const QString &name : {QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2"), QStringLiteral(".hidden")}) {
        QFile file(inOutside(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name + QStringLiteral(" outside is gone")));
        QCOMPARE(file.readAll(), QByteArray("outside"));
    }
}

static QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Deletes every file of `list` through `tree`; returns how many could not be deleted.
static int removeAll(FolderTree *tree, const FileList &list)
{
    int failed = 0;
    FileList::Reader reader(list);
    FileList::File file;
    while (reader.next(&file))
        failed += tree->removeFile(file) == FolderTree::Outcome::Removed ? 0 : 1;
    return failed;
}

void tst_FolderTree::removesListedFiles()
{
    openRoot();
    const FileList files = listFiles(work->folder(), root);
    QCOMPARE(files.size(), qint64(5));
    FolderTree tree(work->folder(), files);
    QCOMPARE(removeAll(&tree, files), 0);
    QCOMPARE(removeAll(&tree, files), 5);  // each once: they are gone now
    QVERIFY(listFiles(work->folder(), root).isEmpty());
    QVERIFY(QFileInfo::exists(inRoot(QStringLiteral("sub/.hidden"))));  // not listed, not touched

    // Out of listing order, the chain moves between folders and back.
    FileList jumping(root);
    const int a = jumping.addFolder(FileList::kRootFolder, platform::nameRef(platform::nativeForm(QStringLiteral("a"))));
    const int c = jumping.addFolder(FileList::kRootFolder, platform::nameRef(platform::nativeForm(QStringLiteral("c"))));
    for (const auto &[folder, name] : {qMakePair(a, QStringLiteral("x")), qMakePair(c, QStringLiteral("y")), qMakePair(a, QStringLiteral("z"))}) {
        makeFile(inRoot((folder == a ? QStringLiteral("a/") : QStringLiteral("c/")) + name));
        jumping.addFile(folder, platform::nameRef(platform::nativeForm(name)));
    }
    FolderTree again(work->folder(), jumping);
    QCOMPARE(removeAll(&again, jumping), 0);
    QVERIFY(!QFileInfo::exists(inRoot(QStringLiteral("a/z"))));
}

// A list only ever holds names the system gave, but a name that would lead anywhere but to one
// entry of its folder is refused all the same.
void tst_FolderTree::refusesNamesThatAreNotPlain_data()
{
    QTest::addColumn<QString>("folder");  // below root, empty for root itself
    QTest::addColumn<QString>("name");

    QTest::newRow("climbing out with ..") << QStringLiteral("sub") << QStringLiteral("..");
    QTest::newRow("a path, not a name") << QString() << QStringLiteral("sub/f0");
    QTest::newRow("the folder itself") << QStringLiteral("sub") << QStringLiteral(".");
    QTest::newRow("empty") << QStringLiteral("sub") << QString();
    QTest::newRow("a folder, not a file") << QString() << QStringLiteral("a");
    QTest::newRow("a folder that climbs out") << QStringLiteral("..") << QStringLiteral("f0");
}

void tst_FolderTree::refusesNamesThatAreNotPlain()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    openRoot();
    FileList list(root);
    const int parent = folder.isEmpty() ? FileList::kRootFolder
                                        : list.addFolder(FileList::kRootFolder, platform::nameRef(platform::nativeForm(folder)));
    list.addFile(parent, platform::nameRef(platform::nativeForm(name)));
    FolderTree tree(work->folder(), list);
    QCOMPARE(removeAll(&tree, list), 1);
    verifyOutsideIntact();
    QCOMPARE(listFiles(work->folder(), root).size(), qint64(5));
}

void tst_FolderTree::removeContentsTakesEverything()
{
    makeFile(inRoot(QStringLiteral(".hidden-folder/inside")));
    QVERIFY(QDir().mkpath(inRoot(QStringLiteral("empty/deeper"))));
    makeFile(inRoot(QStringLiteral("read-only.txt")));
    QVERIFY(QFile::setPermissions(inRoot(QStringLiteral("read-only.txt")), QFile::ReadOwner));

    openRoot();
    const FileList none(root);
    MessageLog log;
    QVERIFY(FolderTree(work->folder(), none).removeContents());
    QVERIFY(work->removeFolder());
    work->closeFolder();
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(log.warnings().isEmpty());
}

// The listed folder went (moved elsewhere) and something else took its name: its files are not
// where they were listed, so they count as gone, not as failures that stay, and nothing is
// reached through what stands there.
void tst_FolderTree::folderSwappedBeforeDeletion_data()
{
    QTest::addColumn<QString>("inPlace");  // what takes the listed folder's name
    QTest::addColumn<bool>("movedOut");    // the listed folder went out of the tree, not inside

    QTest::newRow("a link to a folder outside") << QStringLiteral("link") << false;
    QTest::newRow("a link, the folder moved out") << QStringLiteral("link") << true;
    QTest::newRow("another folder with the same names") << QStringLiteral("folder") << false;
    QTest::newRow("a file") << QStringLiteral("file") << true;
}

void tst_FolderTree::folderSwappedBeforeDeletion()
{
    QFETCH(QString, inPlace);
    QFETCH(bool, movedOut);
    if (inPlace == QStringLiteral("link"))
        REQUIRE_LINKS();
    openRoot();
    const FileList files = listFiles(work->folder(), root);
    const QString sub = inRoot(QStringLiteral("sub"));
    const QString movedTo = movedOut ? scratch->filePath(QStringLiteral("sub.out")) : sub + QStringLiteral(".moved");
    QVERIFY(QDir().rename(sub, movedTo));
    if (inPlace == QStringLiteral("link")) {
        makeLink(outside->path(), sub);
    } else if (inPlace == QStringLiteral("file")) {
        makeFile(sub);
    } else {
        for (int i = 0; i < 3; ++i)
            makeFile(inRoot(QStringLiteral("sub/f%1").arg(i)), "theirs");
    }

    FolderTree tree(work->folder(), files);
    FileList::Reader reader(files);
    FileList::File file;
    QMap<QString, FolderTree::Outcome> outcomes;
    while (reader.next(&file))
        outcomes.insert(files.displayPath(file.folder, file.name).mid(root.size() + 1), tree.removeFile(file));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(outcomes.value(QStringLiteral("sub/f%1").arg(i)), FolderTree::Outcome::Gone);
    QCOMPARE(outcomes.value(QStringLiteral("a/b/c/deep.txt")), FolderTree::Outcome::Removed);
    verifyOutsideIntact();
    QCOMPARE(QDir(movedTo).entryList(QDir::Files).size(), 3);
    if (inPlace == QStringLiteral("folder")) {
        for (int i = 0; i < 3; ++i)
            QCOMPARE(contentOf(inRoot(QStringLiteral("sub/f%1").arg(i))), QByteArray("theirs"));
    }

#ifdef Q_OS_WIN
    // wine reads a folder listed once through the same handle as it was then (doc/windows.md):
    // its final removal does not see the folder renamed inside it.
    if (!movedOut)
        return;
#endif
    // The final removal takes what stands in the tree: the folder moved inside, with its files
    // counted once, as gone ones it found; the link itself; the other folder, as entries not
    // listed.
    LeftBehind leftBehind;
    QVERIFY(tree.removeContents(&leftBehind));
    QCOMPARE(leftBehind.count(), qint64(0));
    QCOMPARE(tree.removedByRemoval().listedFailed, qint64(0));
    QCOMPARE(tree.removedByRemoval().listedGone, qint64(movedOut ? 0 : 3));
    verifyOutsideIntact();
    QCOMPARE(QFileInfo::exists(movedTo), movedOut);
}

// A folder already open stays the folder that was opened: the files go from where it was moved
// to, inside the tree, and the link in its place is never entered. Where moves are told at once
// (platform/movealarm.h), the next file already finds it moved inside the tree: its files are
// gone from where they were listed, and go with the final removal.
void tst_FolderTree::folderSwappedWhileHeldOpen()
{
    REQUIRE_LINKS();
    openRoot();
    FileList list(root);
    const int sub = list.addFolder(FileList::kRootFolder, platform::nameRef(platform::nativeForm(QStringLiteral("sub"))));
    const auto file = [&list](int folder, const char *name) {
        list.addFile(folder, platform::nameRef(platform::nativeForm(QLatin1String(name))));
    };
    file(sub, "f0");
    file(sub, "f1");
    file(FileList::kRootFolder, "top.txt");
    file(sub, "f2");
    FileList::Reader reader(list);
    FileList::File entry;
    // Never checked again while it stays in one folder: this is about the folder held open.
    FolderTree tree(work->folder(), list, {}, std::numeric_limits<qint64>::max());

    const bool told = platform::MoveAlarm(work->folder()).works();
    QVERIFY(reader.next(&entry) && tree.removeFile(entry) == FolderTree::Outcome::Removed);
    swapForLink(inRoot(QStringLiteral("sub")), outside->path());
    QVERIFY(reader.next(&entry));
    QCOMPARE(tree.removeFile(entry), told ? FolderTree::Outcome::Gone : FolderTree::Outcome::Removed);
    verifyOutsideIntact();
    QCOMPARE(QFileInfo::exists(inRoot(QStringLiteral("sub.moved/f1"))), told);

    QVERIFY(reader.next(&entry) && tree.removeFile(entry) == FolderTree::Outcome::Removed);   // leaves the chain
    QVERIFY(reader.next(&entry) && tree.removeFile(entry) == FolderTree::Outcome::Gone);  // re-entering meets the link
    verifyOutsideIntact();
}

// A folder moved out of the tree stays open in the chain, and whatever is reached through it lies
// outside: it is entered no more, neither when the deletion goes on to a folder below it nor, once
// it is checked again, for the next file where the deletion stands.
void tst_FolderTree::subtreeMovedOutIsLeftAlone_data()
{
    QTest::addColumn<QString>("next");  // the folder of the file after the move, below "a"

    QTest::newRow("a folder below it, not yet entered") << QStringLiteral("a/b/c");
    QTest::newRow("the folder it stands in") << QStringLiteral("a");
}

void tst_FolderTree::subtreeMovedOutIsLeftAlone()
{
    QFETCH(QString, next);
    makeFile(inRoot(QStringLiteral("a/first.txt")));
    makeFile(inRoot(QStringLiteral("a/second.txt")));
    openRoot();
    FileList list(root);
    const auto name = [](const char *text) { return platform::nativeForm(QLatin1String(text)); };
    const int a = list.addFolder(FileList::kRootFolder, platform::nameRef(name("a")));
    const int c = list.addFolder(list.addFolder(a, platform::nameRef(name("b"))), platform::nameRef(name("c")));
    list.addFile(a, platform::nameRef(name("first.txt")));
    if (next == QStringLiteral("a"))
        list.addFile(a, platform::nameRef(name("second.txt")));
    else
        list.addFile(c, platform::nameRef(name("deep.txt")));
    list.addFile(a, platform::nameRef(name("third.txt")));  // the chain no longer holds it
    makeFile(inRoot(QStringLiteral("a/third.txt")));
    // Checked again at every file, so that the case of the folder it stands in does not wait.
    FolderTree tree(work->folder(), list, {}, 0);
    FileList::Reader reader(list);
    FileList::File file;

    QVERIFY(reader.next(&file));
    QCOMPARE(tree.removeFile(file), FolderTree::Outcome::Removed);
    QVERIFY(QDir().rename(inRoot(QStringLiteral("a")), inOutside(QStringLiteral("a"))));  // rescued
    MessageLog log;
    QVERIFY(reader.next(&file));
    quint32 error = 1;
    QCOMPARE(tree.removeFile(file, &error), FolderTree::Outcome::Failed);
    QCOMPARE(error, 0u);
    // Not "gone": once its folder is known to have left, its files fail as it does, though their
    // folder is no longer found at its name.
    QVERIFY(reader.next(&file));
    QCOMPARE(tree.removeFile(file, &error), FolderTree::Outcome::Failed);
    QCOMPARE(error, 0u);
    QCOMPARE(log.warnings().filter(QStringLiteral("Left alone:")).size(), 1);
    QVERIFY(QFileInfo::exists(inOutside(QStringLiteral("a/third.txt"))));
    QVERIFY(QFileInfo::exists(inOutside(QStringLiteral("a/second.txt"))));
    QVERIFY(QFileInfo::exists(inOutside(QStringLiteral("a/b/c/deep.txt"))));
}

// Asking a file's size enters its folder: it makes the checks a deletion makes, so that the
// deletion that follows, finding the folder entered, never goes on below a folder that left the
// tree. The folders are never checked again by time here: the change of folder must do it.
// A large file goes in steps: its name first, then from its end a step at a time, the first at
// once and each later one after the pace; with another name or another open of it, it goes as any
// file does, whole for the others.
// A folder moved out of the tree while the deletion stands below it is seen at the very next
// file, with no timed check due (the chain is not checked again by time here), whatever the depth:
// below the 49th level the chain checks the folders it let go only every 100 ms and more, and
// files went from a folder moved out meanwhile.
void tst_FolderTree::movedOutSeenAtTheNextFile_data()
{
    QTest::addColumn<int>("depth");    // of the files' folder
    QTest::addColumn<int>("moved");    // the level moved
    QTest::addColumn<bool>("inside");  // renamed where it stands, not moved out

    QTest::newRow("within the kept levels") << 3 << 2 << false;
    QTest::newRow("below the let-go levels") << 60 << 30 << false;
    // More folders entered than the watches kept of those left: the ones it stands in stay.
    QTest::newRow("deeper than the watches kept") << MoveAlarm::kMostWatched + 176 << 100 << false;
    // Still in the tree: its files are not where they were listed, and go with the final removal.
    QTest::newRow("renamed inside, below the let-go levels") << 60 << 30 << true;
}

void tst_FolderTree::movedOutSeenAtTheNextFile()
{
    QFETCH(int, depth);
    QFETCH(int, moved);
    QFETCH(bool, inside);
#ifdef Q_OS_WIN
    if (inside)
        QSKIP("wine cannot tell where a folder held open was renamed to (doc/windows.md)");
#endif
    openRoot();
    platform::MoveAlarm probe(work->folder());
    if (!probe.works())
        QSKIP("no notifications of moved folders here");
    FileList list(root);
    int folder = FileList::kRootFolder;
    QString path = root;
    QString movedPath;
    for (int level = 1; level <= depth; ++level) {
        const QString name = QStringLiteral("d");  // short: 1,200 levels within the longest path
        folder = list.addFolder(folder, platform::nameRef(platform::nativeForm(name)));
        path += QLatin1Char('/') + name;
        if (level == moved)
            movedPath = path;
    }
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}) {
        makeFile(path + QLatin1Char('/') + name, "ours");
        list.addFile(folder, platform::nameRef(platform::nativeForm(name)));
    }
    FolderTree tree(work->folder(), list, {}, std::numeric_limits<qint64>::max());
    FileList::Reader reader(list);
    FileList::File file;
    QVERIFY(reader.next(&file));
    QCOMPARE(tree.removeFile(file), FolderTree::Outcome::Removed);
    const QString movedTo = inside ? movedPath + QStringLiteral(".renamed") : inOutside(QStringLiteral("rescued"));
    QVERIFY(QDir().rename(movedPath, movedTo));
    MessageLog log;
    while (reader.next(&file))
        QCOMPARE(tree.removeFile(file), inside ? FolderTree::Outcome::Gone : FolderTree::Outcome::Failed);
    const QString rescued = movedTo + path.mid(movedPath.size());
    QCOMPARE(contentOf(rescued + QStringLiteral("/second")), QByteArray("ours"));
    QCOMPARE(contentOf(rescued + QStringLiteral("/third")), QByteArray("ours"));
    QCOMPARE(log.warnings().filter(QStringLiteral("Left alone:")).size(), inside ? 0 : 1);
}

void tst_FolderTree::sizeLookupChecksAsADeletionDoes()
{
    makeFile(inRoot(QStringLiteral("a/y/f")));
    makeFile(inRoot(QStringLiteral("a/x/f")));
    openRoot();
    FileList list(root);
    const auto name = [](const char *text) { return platform::nativeForm(QLatin1String(text)); };
    const int a = list.addFolder(FileList::kRootFolder, platform::nameRef(name("a")));
    list.addFile(list.addFolder(a, platform::nameRef(name("y"))), platform::nameRef(name("f")));
    list.addFile(list.addFolder(a, platform::nameRef(name("x"))), platform::nameRef(name("f")));
    FolderTree tree(work->folder(), list, {}, std::numeric_limits<qint64>::max());
    FileList::Reader reader(list);
    FileList::File file;

    QVERIFY(reader.next(&file));
    QVERIFY(tree.enterAndMeasure(file) > 0);
    QCOMPARE(tree.removeFile(file), FolderTree::Outcome::Removed);
    QVERIFY(QDir().rename(inRoot(QStringLiteral("a")), inOutside(QStringLiteral("a"))));  // rescued
    MessageLog log;
    QVERIFY(reader.next(&file));
    QCOMPARE(tree.enterAndMeasure(file), 0);
    QCOMPARE(tree.removeFile(file), FolderTree::Outcome::Failed);
    QVERIFY(QFileInfo::exists(inOutside(QStringLiteral("a/x/f"))));
    QCOMPARE(log.warnings().filter(QStringLiteral("Left alone:")).size(), 1);
}

// A listed folder renamed inside the tree, while the deletion works in it or before it comes: it
// has not left the tree, so nothing is "left alone"; its files are gone from where they were
// listed, and the final removal takes them at the new name and counts each once, as removed.
void tst_FolderTree::subtreeRenamedInsideGoesWithTheRemoval_data()
{
    QTest::addColumn<bool>("whileInIt");
    QTest::newRow("while the deletion works in it") << true;
    QTest::newRow("before the deletion comes") << false;
}

void tst_FolderTree::subtreeRenamedInsideGoesWithTheRemoval()
{
    QFETCH(bool, whileInIt);
#ifdef Q_OS_WIN
    // wine gives a handle the path it was opened by, however the folder was moved since, and reads
    // a folder listed once through the same handle as it was then (doc/windows.md).
    QSKIP("wine cannot tell where a folder held open was renamed to, nor list its parent anew");
#endif
    for (int i = 0; i < 3; ++i)
        makeFile(inRoot(QStringLiteral("keep/f%1").arg(i)));
    openRoot();
    const FileList list = listFiles(work->folder(), root);
    FolderTree tree(work->folder(), list, {}, 0);
    FileList::Reader reader(list);
    FileList::File file;
    MessageLog log;
    int removed = 0, gone = 0, keepDone = 0;
    bool renamed = false;
    while (reader.next(&file)) {
        const bool inKeep = list.folderDisplayPath(file.folder) == inRoot(QStringLiteral("keep"));
        // Renamed once the first file of keep went, or before any of it is reached.
        if (inKeep && !renamed && keepDone == (whileInIt ? 1 : 0)) {
            QVERIFY(QDir().rename(inRoot(QStringLiteral("keep")), inRoot(QStringLiteral("keep.SAVE"))));
            renamed = true;
        }
        const FolderTree::Outcome outcome = tree.removeFile(file);
        QVERIFY(outcome == FolderTree::Outcome::Removed || outcome == FolderTree::Outcome::Gone);
        (outcome == FolderTree::Outcome::Removed ? removed : gone) += 1;
        keepDone += inKeep ? 1 : 0;
    }
    QVERIFY(renamed);
    QCOMPARE(gone, whileInIt ? 2 : 3);
    QVERIFY(log.warnings().filter(QStringLiteral("Left alone:")).isEmpty());

    LeftBehind leftBehind;
    QVERIFY(tree.removeContents(&leftBehind));
    QCOMPARE(leftBehind.count(), 0);
    QVERIFY(log.warnings().filter(QStringLiteral("Left alone:")).isEmpty());
    QVERIFY(!QFileInfo::exists(inRoot(QStringLiteral("keep.SAVE"))));
    // Each listed file once: the ones said gone were taken by the final removal.
    QCOMPARE(tree.removedByRemoval().listedGone, qint64(gone));
    QCOMPARE(tree.removedByRemoval().listedFailed, qint64(0));
    QCOMPARE(qint64(removed + gone), list.size());
}

// A file or folder someone else removed first is not a failure: there is nothing left to do.
void tst_FolderTree::goneIsNotFailed()
{
    openRoot();
    const FileList files = listFiles(work->folder(), root);
    QVERIFY(QFile::remove(inRoot(QStringLiteral("top.txt"))));
    QVERIFY(QDir(inRoot(QStringLiteral("a"))).removeRecursively());
    // A folder made where a listed file was: not the file, which went; the final removal takes it.
    QVERIFY(QFile::remove(inRoot(QStringLiteral("sub/f1"))));
    makeFile(inRoot(QStringLiteral("sub/f1/theirs.txt")));
    FolderTree tree(work->folder(), files);
    FileList::Reader reader(files);
    FileList::File file;
    QMap<QString, FolderTree::Outcome> outcomes;
    while (reader.next(&file))
        outcomes.insert(files.displayPath(file.folder, file.name).mid(root.size() + 1), tree.removeFile(file));
    QCOMPARE(outcomes.value(QStringLiteral("top.txt")), FolderTree::Outcome::Gone);
    QCOMPARE(outcomes.value(QStringLiteral("a/b/c/deep.txt")), FolderTree::Outcome::Gone);
    QCOMPARE(outcomes.value(QStringLiteral("sub/f0")), FolderTree::Outcome::Removed);
    QCOMPARE(outcomes.value(QStringLiteral("sub/f1")), FolderTree::Outcome::Gone);

    // The final removal passes over what is gone meanwhile, too.
    LeftBehind leftBehind;
    MessageLog log;
    QVERIFY(tree.removeContents(&leftBehind));
    QCOMPARE(leftBehind.count(), qint64(0));
    QVERIFY(log.warnings().isEmpty());
}

void tst_FolderTree::workFolderMovedAwayStopsEverything_data()
{
    QTest::addColumn<bool>("another");  // another folder made at its name once it went
    QTest::newRow("moved away") << false;
    QTest::newRow("moved away, another folder made at its name") << true;
}

// Once the work folder no longer stands where the run put it (someone rescued it, or renamed it),
// nothing more in it is deleted: not the listed files, not what the final removal would take. A
// folder made at its name since is not it, and is not touched either.
void tst_FolderTree::workFolderMovedAwayStopsEverything()
{
    QFETCH(bool, another);
    openRoot();
    const FileList files = listFiles(work->folder(), root);
    TargetFolder *folder = work.get();
    FolderTree tree(work->folder(), files, [folder] { return folder->standsWhereLeft(); }, 0);
    FileList::Reader reader(files);
    FileList::File file;
    QVERIFY(reader.next(&file));
    QCOMPARE(tree.removeFile(file), FolderTree::Outcome::Removed);

    const QString rescued = scratch->filePath(QStringLiteral("rescued"));
    QVERIFY(QDir().rename(root, rescued));
    makeFile(rescued + QStringLiteral("/new.txt"));
    QVERIFY(QDir().mkpath(rescued + QStringLiteral("/new-folder")));
    if (another)
        makeFile(inRoot(QStringLiteral("sub/theirs.txt")));
    int stopped = 0;
    while (reader.next(&file))
        stopped += tree.removeFile(file) == FolderTree::Outcome::WorkFolderMoved ? 1 : 0;
    QCOMPARE(stopped, 4);
    QVERIFY(tree.workFolderMoved());
    QVERIFY(!tree.removeContents());
    QVERIFY(tree.removalStopped());
    const QStringList listed = displayPaths(files);
    for (const QString &path : listed.mid(1))
        QVERIFY2(QFileInfo::exists(rescued + path.mid(root.size())), qPrintable(path));
    QVERIFY(QFileInfo::exists(rescued + QStringLiteral("/new.txt")));
    QVERIFY(QFileInfo::exists(rescued + QStringLiteral("/new-folder")));
    QVERIFY(QFileInfo::exists(rescued + QStringLiteral("/sub/.hidden")));
    if (another)
        QVERIFY(QFileInfo::exists(inRoot(QStringLiteral("sub/theirs.txt"))));
}

// The final removal checks the work folder's place before every entry: moved away while it
// removes, the removal in hand is the last.
void tst_FolderTree::workFolderMovedDuringTheRemoval()
{
    for (int i = 0; i < 50; ++i)
        makeFile(inRoot(QStringLiteral(".h%1").arg(i)));
    openRoot();
    const FileList none(root);
    TargetFolder *folder = work.get();
    FolderTree tree(work->folder(), none, [folder] { return folder->standsWhereLeft(); });
    const QString rescued = scratch->filePath(QStringLiteral("rescued"));
    int removals = 0;
    RemovalPace pace;
    pace.before = [&](qint64) {
        if (++removals == 10)
            QVERIFY(QDir().rename(root, rescued));
    };
    pace.after = [](qint64) {};
    QVERIFY(!tree.removeContents(nullptr, &pace));
    QVERIFY(tree.removalStopped());
    QCOMPARE(removals, 10);
}

#ifndef Q_OS_WIN
void tst_FolderTree::stopAskedDuringTheRemoval_data()
{
    QTest::addColumn<int>("askedAt");  // the removal before which the stop is asked; 0: before it starts
    QTest::newRow("before it starts") << 0;
    QTest::newRow("during it") << 10;
}

// A stop asked from outside ends the final removal before its next entry, as it ends the
// deletion of the listed files: the removal in hand is the last, and the rest stays. The stop
// stays asked for the life of the process, so the removal runs in a child of its own.
void tst_FolderTree::stopAskedDuringTheRemoval()
{
    QFETCH(int, askedAt);
    root = scratch->filePath(QStringLiteral("hidden"));  // nothing in it but these files
    const int files = 50;
    for (int i = 0; i < files; ++i)
        makeFile(inRoot(QStringLiteral(".h%1").arg(i)));
    openRoot();
    const FileList none(root);
    // The child's exit status: how many removals it made, or 255 when the removal did not say it
    // was stopped.
    const pid_t child = ::fork();
    if (child == 0) {
        platform::installStopHandlers();
        if (askedAt == 0)
            std::raise(SIGTERM);
        FolderTree tree(work->folder(), none);
        int removals = 0;
        RemovalPace pace;
        pace.before = [&](qint64) {
            if (++removals == askedAt)
                std::raise(SIGTERM);
        };
        pace.after = [](qint64) {};
        const bool complete = tree.removeContents(nullptr, &pace);
        ::_exit(!complete && tree.removalStopped() ? removals : 255);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), qPrintable(QString::number(status)));
    QCOMPARE(WEXITSTATUS(status), askedAt);
    QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), files - askedAt);
}
#endif

void tst_FolderTree::removalLeavesAFolderMovedOutOfTheTree_data()
{
    QTest::addColumn<int>("depth");  // a chain of folders this deep, a file at the bottom
    QTest::addColumn<int>("moved");  // the level moved out while the walk stands in it
    QTest::newRow("within the kept levels") << 4 << 2;
    QTest::newRow("below the kept levels") << FolderChain::kKeptOpen + 6 << FolderChain::kKeptOpen + 3;
}

// The final removal walks down a chain of folders; the folder it stands in is moved out of the
// tree before it enters the next one below. What is below is elsewhere now, and stays, with a
// warning that names it; the walk does not go on through the folder it still holds open.
void tst_FolderTree::removalLeavesAFolderMovedOutOfTheTree()
{
    QFETCH(int, depth);
    QFETCH(int, moved);
    root = scratch->filePath(QStringLiteral("chain"));  // nothing in it but the chain
    const QString chain = QString(QStringLiteral("/d")).repeated(depth);
    makeFile(root + chain + QStringLiteral("/bottom.txt"));
    openRoot();
    const QString rescued = inOutside(QStringLiteral("rescued"));
    TreeWalker walker(work->folder(), root);
    TreeWalker::Actions actions;
    actions.entry = [](int, platform::FolderHandle folder, platform::NameRef name, bool) {
        quint32 error = 0;
        platform::removeEntry(folder, name, &error);
    };
    actions.folderDone = [](platform::FolderHandle parent, platform::NameRef name, const platform::FileIdentity &identity) {
        quint32 error = 0;
        if (parent != platform::kNoFolder)
            platform::removeEmptyFolder(parent, name, identity, &error);
    };
    int entering = 0;
    actions.stop = [&](bool enteringFolder) {
        // About to enter the level below `moved`: the walk stands in `moved`.
        if (enteringFolder && ++entering == moved + 1)
            QDir().rename(root + chain.left(2 * moved), rescued);
        return false;
    };
    MessageLog log;
    QVERIFY(!walker.walk(actions));
    QCOMPARE(entering, moved + 1);
    QVERIFY(QFileInfo::exists(rescued + chain.mid(2 * moved) + QStringLiteral("/bottom.txt")));
    const QStringList leftAlone = log.warnings().filter(QStringLiteral("Left alone:"));
    QCOMPARE(leftAlone.size(), 1);
    QVERIFY2(leftAlone.first().contains(root + chain.left(2 * moved) + QLatin1Char('"')), qPrintable(leftAlone.first()));
}

// A real folder of the same filesystem renamed into the name of one the removal read, between
// reading and entering, is not entered: it is not the folder that was read.
void tst_FolderTree::removalEntersOnlyTheFolderItRead()
{
    for (const QString &name : {QStringLiteral("sub"), QStringLiteral("a")})
        makeFile(scratch->filePath(QStringLiteral("victim-%1/keep.txt").arg(name)), "outside");
    openRoot();
    TreeWalker walker(work->folder(), root);
    TreeWalker::Actions actions;
    actions.entry = [](int, platform::FolderHandle folder, platform::NameRef name, bool) {
        quint32 error = 0;
        platform::removeEntry(folder, name, &error);
    };
    bool swapped = false;
    actions.stop = [&](bool enteringFolder) {
        if (enteringFolder && !swapped) {
            swapped = true;
            for (const QString &name : {QStringLiteral("sub"), QStringLiteral("a")}) {
                QDir().rename(inRoot(name), scratch->filePath(name + QStringLiteral(".read")));
                QDir().rename(scratch->filePath(QStringLiteral("victim-") + name), inRoot(name));
            }
        }
        return false;
    };
    MessageLog log;
    QVERIFY(!walker.walk(actions));
    QVERIFY(swapped);
    for (const QString &name : {QStringLiteral("sub"), QStringLiteral("a")})
        QCOMPARE(contentOf(inRoot(name + QStringLiteral("/keep.txt"))), QByteArray("outside"));
    QCOMPARE(log.warnings().filter(QStringLiteral("another folder took its place")).size(), 2);
}

void tst_FolderTree::folderSwappedForLinkBeforeRemoval()
{
    REQUIRE_LINKS();
    openRoot();
    swapForLink(inRoot(QStringLiteral("sub")), outside->path());
    const FileList none(root);
    QVERIFY(FolderTree(work->folder(), none).removeContents());
    QVERIFY(work->removeFolder());
    QVERIFY(!QFileInfo::exists(root));
    verifyOutsideIntact();
}

void tst_FolderTree::linksInsideAreRemovedThemselves()
{
    REQUIRE_LINKS();
    makeLink(outside->path(), inRoot(QStringLiteral("a/folder-link")));
    makeLink(inOutside(QStringLiteral("f0")), inRoot(QStringLiteral("file-link")));
    makeLink(inRoot(QStringLiteral("nowhere")), inRoot(QStringLiteral("dangling")));

    openRoot();
    FileList list(root);
    list.addFile(FileList::kRootFolder, platform::nameRef(platform::nativeForm(QStringLiteral("file-link"))));
    const int a = list.addFolder(FileList::kRootFolder, platform::nameRef(platform::nativeForm(QStringLiteral("a"))));
    const int link = list.addFolder(a, platform::nameRef(platform::nativeForm(QStringLiteral("folder-link"))));
    list.addFile(link, platform::nameRef(platform::nativeForm(QStringLiteral("f1"))));
    FolderTree tree(work->folder(), list);
    QCOMPARE(removeAll(&tree, list), 1);  // the link itself goes; nothing through the folder link
    QVERIFY(tree.removeContents());
    QVERIFY(work->removeFolder());
    QVERIFY(!QFileInfo::exists(root));
    verifyOutsideIntact();
}

// Names are used as the bytes the system gave: one that is not valid text in any encoding, and
// its neighbour that reads the same once decoded, are each deleted as themselves.
void tst_FolderTree::namesThatAreNotValidText()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names are UTF-16; the wine end-to-end test covers names outside the ANSI code page");
#else
    const QByteArray base = QFile::encodeName(root);
    for (const QByteArray &name : {QByteArray("p-\xff"), QByteArray("p-\xef\xbf\xbd")}) {
        QVERIFY(::mkdir(base + "/" + name, 0700) == 0);
        ::close(::open(base + "/" + name + "/f-\xfe", O_WRONLY | O_CREAT, 0600));
    }
    ::close(::open(base + "/\x80\x81", O_WRONLY | O_CREAT, 0600));

    openRoot();
    const FileList files = listFiles(work->folder(), root);
    QCOMPARE(files.size(), qint64(8));
    FolderTree tree(work->folder(), files);
    QCOMPARE(removeAll(&tree, files), 0);
    QVERIFY(tree.removeContents());
    QVERIFY(work->removeFolder());
    QVERIFY(!QFileInfo::exists(root));
#endif
}

void tst_FolderTree::deeperThanTheDescriptorLimit()
{
#ifdef Q_OS_WIN
    QSKIP("the handle limit is a Linux matter");
#else
    // Folders deeper than the descriptors the process may open, a file every ten levels, and a
    // hidden file at the bottom that only the final removal takes.
    makeFolderChain(root, 200, "d", 10, "f");
    makeFile(inRoot(QString(QStringLiteral("d/")).repeated(200) + QStringLiteral(".bottom")));
    MessageLog log;
    const DescriptorLimit limit(48);
    QVERIFY(limit.isSet());
    openRoot();
    const FileList files = listFiles(work->folder(), root);
    FolderTree tree(work->folder(), files);
    const int failed = removeAll(&tree, files);
    const bool emptied = tree.removeContents();
    const bool removed = work->removeFolder();

    QCOMPARE(files.size(), qint64(5 + 20));
    QCOMPARE(failed, 0);
    QVERIFY(emptied);
    QVERIFY(removed);
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(log.warnings().isEmpty());
#endif
}

#ifdef Q_OS_WIN
// wine can make neither a junction nor a volume mount point, so the decision made on an opened
// entry's attributes is tried here: both carry the reparse-point attribute, and neither is
// entered, listed or emptied (only the link itself is ever removed).
void tst_FolderTree::mountPointsAndJunctionsAreNotEntered_data()
{
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<bool>("entered");

    QTest::newRow("folder") << quint32(FILE_ATTRIBUTE_DIRECTORY) << true;
    QTest::newRow("hidden read-only folder") << quint32(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY) << true;
    QTest::newRow("junction or volume mount point") << quint32(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) << false;
    QTest::newRow("file") << quint32(FILE_ATTRIBUTE_NORMAL) << false;
    QTest::newRow("file symbolic link") << quint32(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT) << false;
}

void tst_FolderTree::mountPointsAndJunctionsAreNotEntered()
{
    QFETCH(quint32, attributes);
    QFETCH(bool, entered);
    QCOMPARE(platform::isRealFolderAttributes(attributes), entered);
}

static DWORD attributesOf(const QString &path)
{
    return GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
}

static void makeReadOnly(const QString &path)
{
    QVERIFY(SetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                               attributesOf(path) | FILE_ATTRIBUTE_READONLY));
}

// Explorer marks a folder with a custom icon read-only; it goes like any other folder.
void tst_FolderTree::readOnlyFoldersGoAsReadOnlyFilesDo()
{
    makeFile(inRoot(QStringLiteral("icon/inside.txt")));
    makeReadOnly(inRoot(QStringLiteral("icon/inside.txt")));
    makeReadOnly(inRoot(QStringLiteral("icon")));
    openRoot();
    const FileList none(root);
    QVERIFY(FolderTree(work->folder(), none).removeContents());
    QVERIFY(work->removeFolder());
    work->closeFolder();
    QVERIFY(!QFileInfo::exists(root));
}

#endif

QTEST_GUILESS_MAIN(tst_FolderTree)
#include "tst_foldertree.moc"
