#include "platform/filelister.h"

#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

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

// Names starting with a dot are hidden on Linux; Windows hides by attribute.
static void hide(const QString &path)
{
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(path);
    QVERIFY(SetFileAttributesW(reinterpret_cast<const wchar_t *>(native.utf16()), FILE_ATTRIBUTE_HIDDEN));
#else
    QVERIFY(QFileInfo(path).fileName().startsWith(QLatin1Char('.')));
#endif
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
    for (const char *hidden : {"/.hidden", "/.cache", "/a/.hidden"})
        hide(root + QLatin1String(hidden));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/empty/folder")));
#ifndef Q_OS_WIN  // QFile::link makes a shortcut file on Windows, not a link
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("target.txt")), root + QStringLiteral("/file-link")));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("canary")), root + QStringLiteral("/a/dir-link")));
    QVERIFY(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/dangling")));
    QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/a/pipe")).constData(), 0600), 0);  // not a file
#endif

    QStringList files = platform::listFiles(root);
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
    QVERIFY(platform::listFiles(dir.filePath(QStringLiteral("missing"))).isEmpty());
    QVERIFY(platform::listFiles(dir.path()).isEmpty());
}

QTEST_APPLESS_MAIN(tst_FileLister)
#include "tst_filelister.moc"
