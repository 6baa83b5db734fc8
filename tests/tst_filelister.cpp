#include "app/filelister.h"

#include <QtTest>

class tst_FileLister : public QObject
{
    Q_OBJECT

private slots:
    void listsWhatTheFiltersAllow();
    void missingOrEmptyFolder();
};

static void makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

void tst_FileLister::listsWhatTheFiltersAllow()
{
    QTemporaryDir outside;
    makeFile(outside.filePath(QStringLiteral("canary/keep.txt")));
    makeFile(outside.filePath(QStringLiteral("target.txt")));

    QTemporaryDir dir;
    const QString root = dir.path();
    makeFile(root + QStringLiteral("/top.txt"));
    makeFile(root + QStringLiteral("/a/b/c/deep.txt"));
    makeFile(root + QStringLiteral("/a/sibling.bin"));
    makeFile(root + QStringLiteral("/.hidden"));                 // hidden file: left out
    makeFile(root + QStringLiteral("/.cache/inside.txt"));       // hidden folder: not entered
    makeFile(root + QStringLiteral("/a/.hidden/inside.txt"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/empty/folder")));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("target.txt")), root + QStringLiteral("/file-link")));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("canary")), root + QStringLiteral("/a/dir-link")));
    QVERIFY(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/dangling")));

    QStringList files = listFiles(root);
    // Iteration order is the filesystem's; what matters is the set and that paths are full.
    QStringList expected{root + QStringLiteral("/top.txt"), root + QStringLiteral("/a/b/c/deep.txt"),
                         root + QStringLiteral("/a/sibling.bin")};
    files.sort();
    expected.sort();
    QCOMPARE(files, expected);
}

void tst_FileLister::missingOrEmptyFolder()
{
    QTemporaryDir dir;
    QVERIFY(listFiles(dir.filePath(QStringLiteral("missing"))).isEmpty());
    QVERIFY(listFiles(dir.path()).isEmpty());
}

QTEST_APPLESS_MAIN(tst_FileLister)
#include "tst_filelister.moc"
