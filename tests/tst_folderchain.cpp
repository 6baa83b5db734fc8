#include "deletion/filelister.h"
#include "deletion/folderchain.h"
#include "deletion/foldertree.h"
#include "messagelog.h"
#include "openedfolder.h"

#include <QtTest>

#include <cstdio>

// Folders deeper than the levels the chain keeps open are closed on the way down and reached
// again later: through ".." on the way up, or by name from the nearest open level. Either way
// only the folder that was entered (or listed) may come back; another one that took its name is
// never entered. These cases put one there between the entering and the return.
class tst_FolderChain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void comingBackUpFindsTheSameFolder();
    void folderPutInPlaceOfAClosedLevelIsNotReopened();
    void folderSwappedOnThePathIsNotEntered();
    void folderPutInPlaceOfAListedOneIsNotEntered_data();
    void folderPutInPlaceOfAListedOneIsNotEntered();
    void levelMovedOutIsUnlinked_data();
    void levelMovedOutIsUnlinked();

private:
    QString levelPath(int level) const;  // the folder at `level` (1 = the first below root)
    void enterLevels(FolderChain *chain, int depth);

    std::unique_ptr<QTemporaryDir> dir;
    QString root;
    std::unique_ptr<platform::TargetFolder> work;
    static constexpr int kDepth = FolderChain::kKeptOpen + 6;
};

void tst_FolderChain::init()
{
    dir = std::make_unique<QTemporaryDir>();
    root = dir->filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root));
    for (int level = 1; level <= kDepth; ++level) {  // a folder "d" in each, and a file "f"
        QVERIFY(QDir().mkpath(levelPath(level)));
        QFile file(levelPath(level) + QStringLiteral("/f"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    work = openTarget(root);
    QVERIFY(work->folder() != platform::kNoFolder);
}

void tst_FolderChain::cleanup()
{
    work.reset();
    dir.reset();
}

QString tst_FolderChain::levelPath(int level) const
{
    return root + QString(QStringLiteral("/d")).repeated(level);
}

void tst_FolderChain::enterLevels(FolderChain *chain, int depth)
{
    quint32 error = 0;
    for (int level = 1; level <= depth; ++level)
        QCOMPARE(chain->enter(platform::nameRef(platform::nativeForm(QStringLiteral("d"))), level, &error), platform::OpenOutcome::Opened);
}

// The identity of the folder at `path` now, found as a run finds its work folder.
static platform::FileIdentity identityOfFolderAt(const QString &path)
{
    platform::FileIdentity identity;
    const auto folder = openTarget(path);
    if (folder->folder() != platform::kNoFolder)
        platform::identityOf(folder->folder(), &identity);
    return identity;
}

void tst_FolderChain::comingBackUpFindsTheSameFolder()
{
    FolderChain chain(work->folder());
    enterLevels(&chain, kDepth);
    chain.leaveTo(kDepth - 3);  // below the kept levels: reopened through ".."
    quint32 error = 0;
    const platform::FolderHandle folder = chain.current(&error);
    QVERIFY(folder != platform::kNoFolder);
    platform::FileIdentity identity;
    QVERIFY(platform::identityOf(folder, &identity));
    QCOMPARE(identity, chain.identityAt(kDepth - 3));
    QVERIFY(platform::entryExists(folder, platform::nameRef(platform::nativeForm(QStringLiteral("f")))));
}

void tst_FolderChain::folderPutInPlaceOfAClosedLevelIsNotReopened()
{
    const int swapped = kDepth - 2;  // closed on the way down
    FolderChain chain(work->folder());
    enterLevels(&chain, kDepth);
    if (QTest::currentTestFailed())
        return;

    // The levels below `swapped` go one way, `swapped` itself another (kept, so that the decoy
    // cannot get its inode number), and a decoy with the same names takes its place, holding a
    // file that must stay.
    const QString elsewhere = dir->filePath(QStringLiteral("elsewhere"));
    QCOMPARE(std::rename(QFile::encodeName(levelPath(swapped + 1)).constData(), QFile::encodeName(elsewhere).constData()), 0);
    const QString original = dir->filePath(QStringLiteral("original"));
    QCOMPARE(std::rename(QFile::encodeName(levelPath(swapped)).constData(), QFile::encodeName(original).constData()), 0);
    QVERIFY(QDir().mkpath(levelPath(swapped + 1)));
    QFile decoy(levelPath(swapped) + QStringLiteral("/f"));
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    decoy.close();

    // Up one level: ".." of the folder left is not the one entered at `swapped` any more, and by
    // name the decoy stands there. Neither may be taken for it.
    chain.leaveTo(swapped);
    quint32 error = 0;
    QCOMPARE(chain.current(&error), platform::kNoFolder);
    QCOMPARE(error, 0u);
    QVERIFY(QFileInfo::exists(levelPath(swapped) + QStringLiteral("/f")));
}

// A folder let go below the kept levels is opened again when the walk comes back up to it,
// through ".." or by name; a real folder swapped in meanwhile on its path (same name, same place)
// is another file (its identity differs) and is never entered.
void tst_FolderChain::folderSwappedOnThePathIsNotEntered()
{
    FolderChain chain(work->folder());
    enterLevels(&chain, kDepth);
    if (QTest::currentTestFailed())
        return;

    // Below the kept levels only the innermost is open. Swap the folder two above it for a real
    // folder of the same name holding the same names below.
    const int swapped = kDepth - 2;
    const platform::FileIdentity original = chain.identityAt(swapped + 1);  // the folder the walk goes back up to
    QVERIFY(QDir().rename(levelPath(swapped), levelPath(swapped) + QStringLiteral("-original")));
    QVERIFY(QDir().mkpath(levelPath(swapped + 2)));
    QFile planted(levelPath(swapped + 1) + QStringLiteral("/planted.txt"));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.close();
    QVERIFY(identityOfFolderAt(levelPath(swapped + 1)) != original);

    // Back up one level: the chain stands in the folder that was entered, wherever it went, or
    // nowhere, having met another folder on the way down by name; never in one that took a
    // place on its path.
    chain.leaveTo(swapped + 1);
    quint32 error = 12345;
    const platform::FolderHandle current = chain.current(&error);
    if (current == platform::kNoFolder) {
        QCOMPARE(error, quint32(0));
    } else {
        platform::FileIdentity reached;
        QVERIFY(platform::identityOf(current, &reached));
        QCOMPARE(reached, original);
    }
    QVERIFY(QFileInfo::exists(levelPath(swapped + 1) + QStringLiteral("/planted.txt")));
}

void tst_FolderChain::folderPutInPlaceOfAListedOneIsNotEntered_data()
{
    QTest::addColumn<int>("swapped");
    QTest::newRow("within the kept levels") << 3;
    QTest::newRow("below the kept levels") << kDepth - 2;
}

// Between the listing and the deletion another real folder takes the name of a listed one: the
// deletion does not enter it, so what it holds stays.
void tst_FolderChain::folderPutInPlaceOfAListedOneIsNotEntered()
{
    QFETCH(int, swapped);
    MessageLog log;
    const FileList files = listFiles(work->folder(), root);
    QCOMPARE(files.size(), qint64(kDepth));

    const QString elsewhere = dir->filePath(QStringLiteral("elsewhere"));
    QCOMPARE(std::rename(QFile::encodeName(levelPath(swapped)).constData(), QFile::encodeName(elsewhere).constData()), 0);
    QVERIFY(QDir().mkpath(levelPath(kDepth)));  // the decoy, with the same names all the way down
    for (int level = swapped; level <= kDepth; ++level) {
        QFile decoy(levelPath(level) + QStringLiteral("/f"));
        QVERIFY(decoy.open(QIODevice::WriteOnly));
    }

    FolderTree tree(work->folder(), files);
    FileList::Reader reader(files);
    FileList::File file;
    int removed = 0;
    while (reader.next(&file))
        removed += tree.removeFile(file) == FolderTree::Outcome::Removed ? 1 : 0;

    QCOMPARE(removed, swapped - 1);  // the levels above the swapped one
    for (int level = swapped; level <= kDepth; ++level)
        QVERIFY2(QFileInfo::exists(levelPath(level) + QStringLiteral("/f")), qPrintable(QString::number(level)));
}

void tst_FolderChain::levelMovedOutIsUnlinked_data()
{
    QTest::addColumn<int>("moved");     // the level moved out of the tree
    QTest::addColumn<bool>("another");  // and another folder made at its name, with the names below
    const struct {
        const char *where;
        int level;
    } levels[] = {
        {"within the kept levels", 3},
        {"the first let go", FolderChain::kKeptOpen + 1},
        {"below the first let go", kDepth - 2},
        {"the innermost", kDepth},
    };
    for (const auto &at : levels) {
        QTest::newRow(at.where) << at.level << false;
        QTest::newRow(qPrintable(QString::fromLatin1(at.where) + QStringLiteral(", another at its name"))) << at.level << true;
    }
}

// The chain holds every level it entered open, or knows its identity: one moved out of the tree,
// at any depth, is no longer linked where it was entered, and neither is it when another folder
// took its name (the name leads somewhere, but not to the folder that was entered).
void tst_FolderChain::levelMovedOutIsUnlinked()
{
    QFETCH(int, moved);
    QFETCH(bool, another);
    FolderChain chain(work->folder());
    enterLevels(&chain, kDepth);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(chain.unlinkedLevel(), 0);

    QVERIFY(QDir().rename(levelPath(moved), dir->filePath(QStringLiteral("elsewhere"))));
    if (another)
        QVERIFY(QDir().mkpath(levelPath(kDepth)));
    QCOMPARE(chain.unlinkedLevel(), moved);
}

QTEST_APPLESS_MAIN(tst_FolderChain)
#include "tst_folderchain.moc"
