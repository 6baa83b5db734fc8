#include "platform/filelister.h"
#include "deletion/foldertree.h"

#include <QtTest>

#ifdef Q_OS_WIN
// QFile::link makes a shortcut file on Windows, and junctions need a tool wine lacks.
#define REQUIRE_LINKS() QSKIP("no links to make here; the Linux run covers them")
#else
#define REQUIRE_LINKS()
#endif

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
    void refusesPathsNotBelowRoot_data();
    void refusesPathsNotBelowRoot();
    void removeAllTakesEverything();
    void rootThatIsALinkIsNotOpened();
    void folderSwappedForLinkBeforeDeletion();
    void folderSwappedWhileHeldOpen();
    void folderSwappedForLinkBeforeRemoveAll();
    void linksInsideAreRemovedThemselves();

private:
    QString inRoot(const QString &relative) const { return root + QLatin1Char('/') + relative; }
    QString inOutside(const QString &relative) const { return outside->filePath(relative); }
    void makeFile(const QString &path, const QByteArray &content = "x");
    void makeLink(const QString &target, const QString &link);
    void swapForLink(const QString &folder, const QString &target);
    void verifyOutsideIntact();

    QScopedPointer<QTemporaryDir> scratch;
    QScopedPointer<QTemporaryDir> outside;  // what must survive, with the same names as inside
    QString root;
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
    outside.reset();
    scratch.reset();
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

void tst_FolderTree::removesListedFiles()
{
    const QStringList files = platform::listFiles(root);
    QCOMPARE(files.size(), 5);
    FolderTree tree(root);
    QVERIFY(tree.isOpen());
    // In listing order, then once more out of order: each file once, wherever the chain stands.
    for (const QString &path : files)
        QVERIFY2(tree.removeFile(path), qPrintable(path));
    for (const QString &path : files)
        QVERIFY2(!tree.removeFile(path), qPrintable(path));
    QVERIFY(platform::listFiles(root).isEmpty());
    QVERIFY(QFileInfo::exists(inRoot(QStringLiteral("sub/.hidden"))));  // not listed, not touched

    makeFile(inRoot(QStringLiteral("a/x")));
    makeFile(inRoot(QStringLiteral("c/y")));
    makeFile(inRoot(QStringLiteral("a/z")));
    for (const char *name : {"a/x", "c/y", "a/z"})
        QVERIFY2(tree.removeFile(inRoot(QLatin1String(name))), name);
    QVERIFY(!QFileInfo::exists(inRoot(QStringLiteral("a/z"))));

    // A root given with trailing separators still matches the paths the lister gives.
    makeFile(inRoot(QStringLiteral("again.txt")));
    const QStringList again = platform::listFiles(root + QStringLiteral("//"));
    QCOMPARE(again.size(), 1);
    QVERIFY2(FolderTree(root + QStringLiteral("//")).removeFile(again.first()), qPrintable(again.first()));
}

void tst_FolderTree::refusesPathsNotBelowRoot_data()
{
    QTest::addColumn<QString>("path");  // relative to the scratch folder; ROOT stands for root

    QTest::newRow("outside") << QStringLiteral("OUTSIDE/f0");
    QTest::newRow("sibling sharing the name's start") << QStringLiteral("ROOT-sibling/f0");
    QTest::newRow("climbing out with ..") << QStringLiteral("ROOT/sub/../../OUTSIDE/f0");
    QTest::newRow("root itself") << QStringLiteral("ROOT");
    QTest::newRow("a folder, not a file") << QStringLiteral("ROOT/a");
}

void tst_FolderTree::refusesPathsNotBelowRoot()
{
    QFETCH(QString, path);
    makeFile(root + QStringLiteral("-sibling/f0"), "outside");
    path.replace(QStringLiteral("OUTSIDE"), outside->path()).replace(QStringLiteral("ROOT"), root);

    QVERIFY(!FolderTree(root).removeFile(path));
    verifyOutsideIntact();
    QCOMPARE(platform::listFiles(root).size(), 5);
    QVERIFY(QFileInfo::exists(root + QStringLiteral("-sibling/f0")));
}

void tst_FolderTree::removeAllTakesEverything()
{
    makeFile(inRoot(QStringLiteral(".hidden-folder/inside")));
    QVERIFY(QDir().mkpath(inRoot(QStringLiteral("empty/deeper"))));
    makeFile(inRoot(QStringLiteral("read-only.txt")));
    QVERIFY(QFile::setPermissions(inRoot(QStringLiteral("read-only.txt")), QFile::ReadOwner));

    QVERIFY(FolderTree(root).removeAll());
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(!FolderTree(root).removeAll());  // nothing there any more
}

void tst_FolderTree::rootThatIsALinkIsNotOpened()
{
    REQUIRE_LINKS();
    const QString link = scratch->filePath(QStringLiteral("link-to-outside"));
    makeLink(outside->path(), link);

    FolderTree tree(link);
    QVERIFY(!tree.isOpen());
    QVERIFY(!tree.removeFile(link + QStringLiteral("/f0")));
    QVERIFY(!tree.removeAll());
    verifyOutsideIntact();
    QVERIFY(QFileInfo(link).isSymLink());
}

void tst_FolderTree::folderSwappedForLinkBeforeDeletion()
{
    REQUIRE_LINKS();
    const QStringList files = platform::listFiles(root);
    swapForLink(inRoot(QStringLiteral("sub")), outside->path());

    FolderTree tree(root);
    int failed = 0;
    for (const QString &path : files)
        failed += tree.removeFile(path) ? 0 : 1;
    QCOMPARE(failed, 3);  // the three below the swapped folder
    verifyOutsideIntact();
    QCOMPARE(QDir(inRoot(QStringLiteral("sub.moved"))).entryList(QDir::Files).size(), 3);
    QVERIFY(!QFileInfo::exists(inRoot(QStringLiteral("a/b/c/deep.txt"))));
}

// A folder already open stays the folder that was opened: the files go from where it was moved
// to, inside the tree, and the link in its place is never entered.
void tst_FolderTree::folderSwappedWhileHeldOpen()
{
    REQUIRE_LINKS();
    FolderTree tree(root);
    QVERIFY(tree.removeFile(inRoot(QStringLiteral("sub/f0"))));
    swapForLink(inRoot(QStringLiteral("sub")), outside->path());
    QVERIFY(tree.removeFile(inRoot(QStringLiteral("sub/f1"))));
    verifyOutsideIntact();
    QVERIFY(!QFileInfo::exists(inRoot(QStringLiteral("sub.moved/f1"))));

    QVERIFY(tree.removeFile(inRoot(QStringLiteral("top.txt"))));  // leaves the chain
    QVERIFY(!tree.removeFile(inRoot(QStringLiteral("sub/f2"))));  // re-entering meets the link
    verifyOutsideIntact();
}

void tst_FolderTree::folderSwappedForLinkBeforeRemoveAll()
{
    REQUIRE_LINKS();
    swapForLink(inRoot(QStringLiteral("sub")), outside->path());
    QVERIFY(FolderTree(root).removeAll());
    QVERIFY(!QFileInfo::exists(root));
    verifyOutsideIntact();
}

void tst_FolderTree::linksInsideAreRemovedThemselves()
{
    REQUIRE_LINKS();
    makeLink(outside->path(), inRoot(QStringLiteral("a/folder-link")));
    makeLink(inOutside(QStringLiteral("f0")), inRoot(QStringLiteral("file-link")));
    makeLink(inRoot(QStringLiteral("nowhere")), inRoot(QStringLiteral("dangling")));

    FolderTree tree(root);
    QVERIFY(tree.removeFile(inRoot(QStringLiteral("file-link"))));  // a listed link: the link goes
    QVERIFY(!tree.removeFile(inRoot(QStringLiteral("a/folder-link/f1"))));
    QVERIFY(tree.removeAll());
    QVERIFY(!QFileInfo::exists(root));
    verifyOutsideIntact();
}

QTEST_GUILESS_MAIN(tst_FolderTree)
#include "tst_foldertree.moc"
