#include "deletion/filelister.h"
#include "messagelog.h"
#include "openedfolder.h"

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
    void emptyFolder();
    void deeperThanTheDescriptorLimit();
    void unreadableFolderIsNamed();
    void placesAreTheFilesOwn();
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

static QStringList listed(const QString &root)
{
    const auto target = openTarget(root);
    if (target->state() != platform::TargetFolder::State::Folder)
        return {QStringLiteral("(not opened)")};
    return displayPaths(listFiles(target->folder(), root));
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

    MessageLog log;
    QStringList files = listed(root);
    // Iteration order is the filesystem's; what matters is the set and that paths are full.
    QStringList expected{root + QStringLiteral("/top.txt"), root + QStringLiteral("/a/b/c/deep.txt"),
                         root + QStringLiteral("/a/sibling.bin")};
    files.sort();
    expected.sort();
    QCOMPARE(files, expected);
    QVERIFY(log.warnings().isEmpty());
}

void tst_FileLister::emptyFolder()
{
    QTemporaryDir dir;
    QVERIFY(listed(dir.path()).isEmpty());
}

// A chain of folders deeper than the number of descriptors the process may open: every level is
// listed, with a bounded number of folders open at once.
void tst_FileLister::deeperThanTheDescriptorLimit()
{
#ifdef Q_OS_WIN
    QSKIP("the handle limit is a Linux matter; the same code runs on Windows in the other tests");
#else
    QTemporaryDir dir;
    QStringList expected = makeFolderChain(dir.path(), 300, "level-folder", 50, "file");
    QStringList files;
    MessageLog log;
    {
        const DescriptorLimit limit(64);
        QVERIFY(limit.isSet());
        files = listed(dir.path());
    }
    // In the filesystem's order of entries, which on tmpfs is not the order they were made in.
    files.sort();
    expected.sort();
    QCOMPARE(files, expected);
    QVERIFY(log.warnings().isEmpty());
#endif
}

void tst_FileLister::unreadableFolderIsNamed()
{
#ifdef Q_OS_WIN
    QSKIP("folder permissions are not kept under wine");
#else
    if (::geteuid() == 0)
        QSKIP("root reads every folder");
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("locked/inside.txt")));
    makeFile(dir.filePath(QStringLiteral("open.txt")));
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFile::WriteOwner));
    MessageLog log;
    const QStringList files = listed(dir.path());
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(files, QStringList{dir.filePath(QStringLiteral("open.txt"))});
    QCOMPARE(log.warnings(), QStringList{QStringLiteral("Cannot read folder \"%1\": Permission denied").arg(dir.filePath(QStringLiteral("locked")))});
#endif
}

// Kept with places, the list holds for each file the number the filesystem knows it by (the
// inode number, the file ID), read with the folder's entries and not looked up again.
static quint64 fileNumber(const QString &path)
{
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return read ? quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0;
#else
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? quint64(status.st_ino) : 0;
#endif
}

void tst_FileLister::placesAreTheFilesOwn()
{
    QTemporaryDir dir;
    const QStringList names{QStringLiteral("/top.txt"), QStringLiteral("/a/b.txt"), QStringLiteral("/a/c/d.txt")};
    for (const QString &name : names)
        makeFile(dir.path() + name);
    const auto target = openTarget(dir.path());
    QCOMPARE(target->state(), platform::TargetFolder::State::Folder);
    const FileList list = listFiles(target->folder(), dir.path(), true);
    QVERIFY(list.hasPlaces());
    QMap<QString, quint64> places;
    FileList::Reader reader(list);
    FileList::File file;
    quint64 place = 0;
    while (reader.next(&file, &place))
        places.insert(list.displayPath(file.folder, file.name), place);
    QCOMPARE(places.size(), names.size());
    for (const QString &name : names) {
        const QString path = dir.path() + name;
        QVERIFY2(places.value(path) != 0, qPrintable(path));
        QCOMPARE(places.value(path), fileNumber(path));
    }
    // Without places asked, none are kept.
    QVERIFY(!listFiles(target->folder(), dir.path()).hasPlaces());
}

QTEST_APPLESS_MAIN(tst_FileLister)
#include "tst_filelister.moc"
