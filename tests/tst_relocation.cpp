#include "app/relocation.h"

#include <QtTest>

// The scratch folder lives on /dev/shm when that is a filesystem of its own, so that the Linux
// rule can be seen choosing a mount point other than "/".
static QString scratchBase()
{
#ifndef Q_OS_WIN
    if (QStorageInfo(QStringLiteral("/dev/shm")).rootPath() == QLatin1String("/dev/shm"))
        return QStringLiteral("/dev/shm/tst_relocation-XXXXXX");
#endif
    return QDir::tempPath() + QStringLiteral("/tst_relocation-XXXXXX");
}

// The folder is moved to the root of its drive under its own name, and arguments whose removal
// would reach beyond the named folder are refused. Both rules are per platform.
class tst_Relocation : public QObject
{
    Q_OBJECT

public:
    tst_Relocation() : scratch(scratchBase())
    {
        QDir().mkpath(scratch.filePath(QStringLiteral("cache/photos")));
        if (scratch.path().startsWith(QLatin1String("/dev/shm/")))
            scratchMount = QStringLiteral("/dev/shm");
    }

private slots:
    void relocatedPath_data();
    void relocatedPath();
    void refusal_data();
    void refusal();

private:
    QTemporaryDir scratch;  // a folder on a filesystem of its own where the test can find one
    QString scratchMount;
};

#ifdef Q_OS_WIN

void tst_Relocation::relocatedPath_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("relocated");

    // The Windows rule works on the text: the first three characters and the folder name.
    QTest::newRow("nested") << QStringLiteral("E:\\cache\\photos") << QStringLiteral("E:\\photos");
    QTest::newRow("trailing separator") << QStringLiteral("E:\\cache\\photos\\") << QStringLiteral("E:\\photos");
    QTest::newRow("forward slashes") << QStringLiteral("E:/cache/photos") << QStringLiteral("E:/photos");
    QTest::newRow("directly below the root") << QStringLiteral("E:\\photos") << QStringLiteral("E:\\photos");
    QTest::newRow("bare relative name") << QStringLiteral("photos") << QStringLiteral("phophotos");
}

void tst_Relocation::refusal_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << QString() << QStringLiteral("empty");
    QTest::newRow("drive root") << QStringLiteral("E:\\") << QStringLiteral("root of a drive");
    QTest::newRow("ordinary folder") << scratch.path() << QString();
    QTest::newRow("missing folder") << scratch.filePath(QStringLiteral("missing")) << QString();
}

#else

void tst_Relocation::relocatedPath_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("relocated");

    // On Linux the drive is the mounted filesystem that holds the folder.
    QTest::newRow("missing, on the root filesystem")
        << QStringLiteral("/kestrin-missing-7f3a/cache/photos") << QStringLiteral("/photos");
    QTest::newRow("procfs") << QStringLiteral("/proc/sys/kernel") << QStringLiteral("/proc/kernel");

    if (scratchMount.isEmpty())
        return;  // no tmpfs at /dev/shm here to stand in for a second drive
    const QString nested = scratch.filePath(QStringLiteral("cache/photos"));
    QTest::newRow("nested on a mounted filesystem") << nested << scratchMount + QStringLiteral("/photos");
    QTest::newRow("trailing separator") << nested + QStringLiteral("/") << scratchMount + QStringLiteral("/photos");
    QTest::newRow("missing below an existing parent")
        << scratch.filePath(QStringLiteral("cache/missing/photos")) << scratchMount + QStringLiteral("/photos");
    QTest::newRow("directly below the mount point")
        << scratchMount + QStringLiteral("/photos") << scratchMount + QStringLiteral("/photos");
    QTest::newRow("relative name, from the working directory")
        << QStringLiteral("photos") << scratchMount + QStringLiteral("/photos");
}

void tst_Relocation::refusal_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");

    const QString folder = scratch.filePath(QStringLiteral("cache/photos"));
    const QString link = scratch.filePath(QStringLiteral("link"));
    QFile::link(folder, link);
    QFile::link(QStringLiteral("/"), scratch.filePath(QStringLiteral("root-link")));
    const QString file = scratch.filePath(QStringLiteral("file.txt"));
    QFile(file).open(QIODevice::WriteOnly);

    QTest::newRow("empty") << QString() << QStringLiteral("empty");
    QTest::newRow("filesystem root") << QStringLiteral("/") << QStringLiteral("root of a drive");
    QTest::newRow("filesystem root, spelt longer") << QStringLiteral("/tmp/..") << QStringLiteral("root of a drive");
    QTest::newRow("mount point") << QStringLiteral("/proc") << QStringLiteral("root of a drive");
    QTest::newRow("mount point, trailing separator") << QStringLiteral("/proc/") << QStringLiteral("root of a drive");
    QTest::newRow("link to a folder") << link << QStringLiteral("symbolic link");
    QTest::newRow("link, trailing separator") << link + QStringLiteral("/") << QStringLiteral("symbolic link");
    QTest::newRow("link to the root") << scratch.filePath(QStringLiteral("root-link")) << QStringLiteral("symbolic link");
    QTest::newRow("ordinary folder") << folder << QString();
    QTest::newRow("folder with trailing separator") << folder + QStringLiteral("/") << QString();
    QTest::newRow("missing folder") << scratch.filePath(QStringLiteral("missing")) << QString();
    QTest::newRow("a file") << file << QString();
}

#endif

void tst_Relocation::relocatedPath()
{
    QFETCH(QString, target);
    QFETCH(QString, relocated);

    const QString previous = QDir::currentPath();
    QDir::setCurrent(scratch.path());
    const QString actual = ::relocatedPath(target);
    QDir::setCurrent(previous);
    QCOMPARE(actual, relocated);
}

void tst_Relocation::refusal()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);

    const char *actual = refusalReason(target);
    if (reason.isEmpty())
        QVERIFY2(actual == nullptr, actual);
    else
        QVERIFY2(actual && QString::fromLatin1(actual).contains(reason), actual ? actual : "accepted");
}

QTEST_APPLESS_MAIN(tst_Relocation)
#include "tst_relocation.moc"
