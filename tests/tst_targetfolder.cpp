#include "platform/targetfolder.h"

#include "scratchmount.h"

#include <QtTest>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using platform::TargetFolder;
using State = TargetFolder::State;
Q_DECLARE_METATYPE(State)

// The scratch folder lives in the test's own scratch mount where it has one (tests/scratchmount.h),
// so that the Linux rule can be seen choosing a mount point other than "/", and the moves stay
// inside it.
static QString scratchBase()
{
    return scratchmount::tempTemplate(QStringLiteral("tst_targetfolder"));
}

// The folder argument, found exactly as given: what it names, whether it is refused, and where
// the run moves it (the root of its drive, under its own name).
class tst_TargetFolder : public QObject
{
    Q_OBJECT

public:
    tst_TargetFolder() : scratch(scratchBase())
    {
        QDir().mkpath(scratch.filePath(QStringLiteral("cache/photos")));
        scratchMount = scratchmount::mountPoint();
    }
#ifndef Q_OS_WIN
    // Qt cannot remove names that are not valid text, nor paths longer than PATH_MAX.
    ~tst_TargetFolder() { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), scratch.path()}); }
#endif

private slots:
    void resolves_data();
    void resolves();
    void standsWhereLeftMeansThisFolder();
    void standsWhereLeftIsNotWhatTookItsPlace_data();
    void standsWhereLeftIsNotWhatTookItsPlace();
#ifndef Q_OS_WIN
    void longerThanThePathLimit();
    void moveMakesTheFolderPrivate();
    void moveTakesOnlyTheOpenedFolder();
#endif

private:
    QTemporaryDir scratch;  // a folder on a filesystem of its own where the test can find one
    QString scratchMount;
};

void tst_TargetFolder::resolves_data()
{
    QTest::addColumn<QByteArray>("argument");  // SCRATCH stands for the scratch folder, the working directory
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("relocated");   // MOUNT stands for the scratch folder's drive; empty: not checked

    const auto row = [](const char *name, const QByteArray &argument, State state, const QString &relocated = QString()) {
        QTest::newRow(name) << argument << state << relocated;
    };
#ifdef Q_OS_WIN
    row("nested", "SCRATCH\\cache\\photos", State::Folder, QStringLiteral("MOUNT\\photos"));
    row("trailing separators", "SCRATCH\\cache\\photos\\\\", State::Folder, QStringLiteral("MOUNT\\photos"));
    row("forward slashes", "SCRATCH/cache/photos", State::Folder, QStringLiteral("MOUNT\\photos"));
    row("relative, from the working directory", "cache\\photos", State::Folder, QStringLiteral("MOUNT\\photos"));
    row("missing", "SCRATCH\\cache\\missing", State::Missing, QStringLiteral("MOUNT\\missing"));
    row("drive root", "MOUNT\\", State::DriveRoot);
    row("drive root, spelt longer", "SCRATCH\\..\\..\\..\\..\\..\\..\\..", State::DotName);
    row("dot", ".", State::DotName);
    row("dot after a separator", "cache\\.", State::DotName);
    row("dot-dot", "cache\\photos\\..", State::DotName);
    row("drive-relative current folder", "C:", State::DotName);
#else
    row("nested on a mounted filesystem", "SCRATCH/cache/photos", State::Folder, QStringLiteral("MOUNT/photos"));
    row("trailing separators", "SCRATCH/cache/photos///", State::Folder, QStringLiteral("MOUNT/photos"));
    row("relative, from the working directory", "cache/photos", State::Folder, QStringLiteral("MOUNT/photos"));
    row("relative, doubled separators", "cache//photos/", State::Folder, QStringLiteral("MOUNT/photos"));
    row("missing below an existing parent", "SCRATCH/cache/missing/photos", State::Missing, QStringLiteral("MOUNT/photos"));
    row("missing, on the root filesystem", "/kestrin-missing-7f3a/cache/photos", State::Missing, QStringLiteral("/photos"));
    row("procfs", "/proc/sys/kernel", State::Folder, QStringLiteral("/proc/kernel"));
    row("filesystem root", "/", State::DriveRoot);
    row("filesystem root, doubled", "//", State::DriveRoot);
    row("mount point", "/proc", State::DriveRoot);
    row("mount point, trailing separator", "/proc/", State::DriveRoot);
    row("mount point, spelt longer", "/proc/sys/..", State::DotName);
    row("dot", ".", State::DotName);
    row("dot-dot", "..", State::DotName);
    row("dot after a name", "cache/photos/.", State::DotName);
    row("dot-dot after a name", "cache/photos/..", State::DotName);
    row("link to a folder", "SCRATCH/link", State::Link);
    row("link, trailing separator", "SCRATCH/link/", State::Link);
    row("link to the root", "SCRATCH/root-link", State::Link);
    row("a file", "SCRATCH/file.txt", State::NotAFolder);
    row("a file, trailing separator", "SCRATCH/file.txt/", State::NotAFolder);
    row("a pipe", "SCRATCH/pipe", State::NotAFolder);
    row("a device", "/dev/null", State::NotAFolder);
    // The byte that is no part of a character stands alone (U+DC80 + the byte), shown as \xff.
    row("not valid text, the folder itself", "SCRATCH/p-\xff", State::Folder, QStringLiteral("MOUNT/p-") + QChar(0xdcff));
    row("not valid text, missing", "SCRATCH/q-\xff", State::Missing);
#endif
}

void tst_TargetFolder::resolves()
{
    QFETCH(QByteArray, argument);
    QFETCH(State, state);
    QFETCH(QString, relocated);

#ifndef Q_OS_WIN
    const QByteArray base = QFile::encodeName(scratch.path());
    QFile::link(scratch.filePath(QStringLiteral("cache/photos")), scratch.filePath(QStringLiteral("link")));
    QFile::link(QStringLiteral("/"), scratch.filePath(QStringLiteral("root-link")));
    QFile(scratch.filePath(QStringLiteral("file.txt"))).open(QIODevice::WriteOnly);
    ::mkfifo(base + "/pipe", 0600);
    ::mkdir(base + "/p-\xff", 0700);
    ::mkdir(base + "/p-\xef\xbf\xbd", 0700);  // reads the same once decoded, but is another folder
#endif
    QString mount = scratchMount.isEmpty() ? QStorageInfo(scratch.path()).rootPath() : scratchMount;
    while (mount.endsWith(QLatin1Char('/')) || mount.endsWith(QLatin1Char('\\')))
        mount.chop(1);
    if (scratchMount.isEmpty() && argument.contains("SCRATCH") && !relocated.isEmpty() && !relocated.startsWith(QLatin1String("MOUNT")))
        QSKIP("no filesystem of its own for the scratch folder here");

    const QString native = QDir::toNativeSeparators(scratch.path());
    QString text = QString::fromUtf8(argument);
    text.replace(QStringLiteral("SCRATCH"), native).replace(QStringLiteral("MOUNT"), QDir::toNativeSeparators(mount));
#ifdef Q_OS_WIN
    const platform::NativeString given = platform::nativeForm(text);
#else
    const platform::NativeString given = QByteArray(argument).replace("SCRATCH", base);
#endif
    const QString previous = QDir::currentPath();
    QDir::setCurrent(scratch.path());
    const TargetFolder target(given);
    QDir::setCurrent(previous);

    QCOMPARE(target.state(), state);
    QCOMPARE(target.folder() != platform::kNoFolder, state == State::Folder);
    if (!relocated.isEmpty())
        QCOMPARE(target.relocatedDisplay(), relocated.replace(QStringLiteral("MOUNT"), QDir::toNativeSeparators(mount)));
#ifndef Q_OS_WIN
    if (argument.contains("p-\xff")) {  // the very folder named, not its look-alike
        struct stat named;
        QCOMPARE(::stat(base + "/p-\xff", &named), 0);
        platform::FileIdentity opened;
        QVERIFY(platform::identityOf(target.folder(), &opened));
        QCOMPARE(opened.file, quint64(named.st_ino));
    }
#endif
}

// Where the run left the folder is asked of the folder itself: renamed, it no longer stands there.
void tst_TargetFolder::standsWhereLeftMeansThisFolder()
{
    const QString folder = scratch.filePath(QStringLiteral("cache/left"));
    QVERIFY(QDir().mkpath(folder));
    TargetFolder target(platform::nativeForm(folder));
    QCOMPARE(target.state(), State::Folder);
    QVERIFY(target.standsWhereLeft());

    QVERIFY(QDir().rename(folder, folder + QStringLiteral("-renamed")));
    QVERIFY(!target.standsWhereLeft());
    QVERIFY(QDir().rename(folder + QStringLiteral("-renamed"), folder));
    QVERIFY(target.standsWhereLeft());
    QVERIFY(target.removeFolder());
    QVERIFY(!target.standsWhereLeft());
}

void tst_TargetFolder::standsWhereLeftIsNotWhatTookItsPlace_data()
{
    QTest::addColumn<QString>("entry");  // what is made at its name once it is moved away
    QTest::newRow("another folder") << QStringLiteral("folder");
    QTest::newRow("a file") << QStringLiteral("file");
#ifndef Q_OS_WIN
    QTest::newRow("a link to where it went") << QStringLiteral("link");
#endif
}

// Moved away, and something else made at its name: that is not the folder the run left there,
// whatever it is, and a run that took it for its own would go on emptying the one moved away.
void tst_TargetFolder::standsWhereLeftIsNotWhatTookItsPlace()
{
    QFETCH(QString, entry);
    const QString folder = scratch.filePath(QStringLiteral("cache/taken-") + entry);
    const QString away = folder + QStringLiteral("-away");
    QVERIFY(QDir().mkpath(folder));
    TargetFolder target(platform::nativeForm(folder));
    QCOMPARE(target.state(), State::Folder);
    QVERIFY(target.standsWhereLeft());

    QVERIFY(QDir().rename(folder, away));
    if (entry == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(folder));
    else if (entry == QLatin1String("file"))
        QVERIFY(QFile(folder).open(QIODevice::WriteOnly));
    else
        QVERIFY(QFile::link(away, folder));
    quint32 error = 12345;
    QVERIFY(!target.standsWhereLeft(&error));
    QCOMPARE(error, 0u);  // asked, and answered: another entry
    QVERIFY(!target.removeFolder());  // nor is it removed in its place
    QVERIFY(QFileInfo(folder).exists() || QFileInfo(folder).isSymLink());
    QVERIFY(QFileInfo::exists(away));
}

#ifndef Q_OS_WIN

// A path longer than PATH_MAX is reached one component at a time.
void tst_TargetFolder::longerThanThePathLimit()
{
    QByteArray path = QFile::encodeName(scratch.path());
    const QByteArray component(200, 'c');
    int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 25; ++level) {
        QVERIFY(::mkdirat(fd, component.constData(), 0700) == 0);
        const int next = ::openat(fd, component.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += "/" + component;
    }
    ::close(fd);
    QVERIFY(path.size() > 4096);
    const TargetFolder target(path);
    QCOMPARE(target.state(), State::Folder);
    if (!scratchMount.isEmpty())
        QCOMPARE(target.relocatedDisplay(), scratchMount + QLatin1Char('/') + QString::fromLatin1(component));
}

// Before the move, the folder is narrowed to its owner, so that it is never exposed at the
// drive root; the move keeps everything inside.
void tst_TargetFolder::moveMakesTheFolderPrivate()
{
    if (scratchMount.isEmpty())
        QSKIP("no writable drive root for the scratch folder here");
    const QString name = QStringLiteral("tst_targetfolder-private-%1").arg(QCoreApplication::applicationPid());
    const QString folder = scratch.filePath(QStringLiteral("cache/") + name);
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inside")));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);

    TargetFolder target(platform::nativeForm(folder));
    quint32 error = 0;
    const bool moved = target.moveToDriveRoot(&error);
    const QString relocated = scratchMount + QLatin1Char('/') + name;
    struct stat status;
    const bool found = ::stat(QFile::encodeName(relocated).constData(), &status) == 0;
    const bool inside = QFileInfo::exists(relocated + QStringLiteral("/inside"));
    QDir(relocated).removeRecursively();

    QVERIFY2(moved, qPrintable(QString::number(error)));
    QVERIFY(found);
    QCOMPARE(int(status.st_mode & 07777), 0700);
    QVERIFY(inside);
    QVERIFY(!QFileInfo::exists(folder));
}

// Between the open and the move someone who can write the parent puts their own folder at the
// name. The rename goes by name, so it moves theirs; it must come back, and the opened folder
// stays where it is with its mode as it was.
void tst_TargetFolder::moveTakesOnlyTheOpenedFolder()
{
    if (scratchMount.isEmpty())
        QSKIP("no writable drive root for the scratch folder here");
    const QString name = QStringLiteral("tst_targetfolder-swap-%1").arg(QCoreApplication::applicationPid());
    const QString folder = scratch.filePath(QStringLiteral("cache/") + name);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 02775) == 0);

    TargetFolder target(platform::nativeForm(folder));
    QCOMPARE(target.state(), State::Folder);
    const QString away = scratch.filePath(QStringLiteral("cache/away"));
    QVERIFY(QDir().rename(folder, away));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/planted")));

    quint32 error = 0;
    const bool moved = target.moveToDriveRoot(&error);
    const QString relocated = scratchMount + QLatin1Char('/') + name;
    const bool arrived = QFileInfo::exists(relocated);
    QDir(relocated).removeRecursively();
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(away).constData(), &status), 0);

    QVERIFY(!moved);
    QCOMPARE(error, quint32(ESTALE));
    QVERIFY(!arrived);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/planted")));  // back where it was
    QCOMPARE(int(status.st_mode & 07777), 02775);
}

#endif

QTEST_APPLESS_MAIN(tst_TargetFolder)
#include "tst_targetfolder.moc"
