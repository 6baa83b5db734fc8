#include "deletion/dryrun.h"
#include "deletion/filelister.h"
#include "deletion/leftbehind.h"
#include "openedfolder.h"

#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

// What a dry run counts below a folder, and how long it says the table pace would take.
class tst_DryRun : public QObject
{
    Q_OBJECT

private slots:
    void countsWhatARunWouldFind();
    void tablePaceEstimate_data();
    void tablePaceEstimate();
};

static void makeFile(const QString &path, const QByteArray &content = "x")
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// The files it counts as listed are the ones a run lists; hidden ones, those in hidden folders,
// links and anything else are what the final removal would take; nothing is touched.
void tst_DryRun::countsWhatARunWouldFind()
{
    QTemporaryDir scratch;
    QTemporaryDir outside;
    QVERIFY(scratch.isValid() && outside.isValid());
    const QString root = scratch.filePath(QStringLiteral("work"));
    makeFile(root + QStringLiteral("/top.txt"));
    makeFile(root + QStringLiteral("/a/b/deep.txt"), QByteArray(1024 * 1024, 'd'));
    makeFile(root + QStringLiteral("/a/.hidden"));
    makeFile(root + QStringLiteral("/.cache/in-hidden.txt"));
    makeFile(root + QStringLiteral("/.cache/sub/also.txt"));
    makeFile(outside.filePath(QStringLiteral("keep.txt")), "keep me");
    int links = 0;
#ifndef Q_OS_WIN
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("keep.txt")), root + QStringLiteral("/a/link")));
    QVERIFY(QFile::link(outside.path(), root + QStringLiteral("/dir-link")));
    QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600), 0);
    links = 2;
#endif
    const auto work = openTarget(root);
    QCOMPARE(work->state(), platform::TargetFolder::State::Folder);
    LeftBehind leftBehind;
    const TreeCounts counts = countTree(work->folder(), root, &leftBehind);

    QCOMPARE(counts.listedFiles, listFiles(work->folder(), root).size());
    QCOMPARE(counts.listedFiles, qint64(2));
    QCOMPARE(counts.hiddenFiles, qint64(3));
    QCOMPARE(counts.links, qint64(links));
    QCOMPARE(counts.others, qint64(links ? 1 : 0));
    QCOMPARE(counts.folders, qint64(4));  // a, a/b, .cache, .cache/sub
    QVERIFY(counts.bytes >= 1024 * 1024);
    // In the table pace's batches: one place an entry and a folder, the folder itself, and 4 more
    // for the file of 1 MiB (one a 256 KiB).
    QCOMPARE(counts.batchPlaces, counts.listedFiles + counts.hiddenFiles + counts.links + counts.others + counts.folders + 1 + 4);
    QCOMPARE(leftBehind.count(), qint64(0));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/a/b/deep.txt")));
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
}

// A batch and its pause from the table, for every batch begun, and the removals' own time.
void tst_DryRun::tablePaceEstimate_data()
{
    QTest::addColumn<qint64>("entries");
    QTest::addColumn<double>("reading");
    QTest::addColumn<double>("perEntryMs");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("nothing") << qint64(0) << 95.0 << 5.0 << qint64(0);
    QTest::newRow("one batch of 100, quiet") << qint64(100) << 0.0 << 0.0 << qint64(20);
    QTest::newRow("101: a second batch") << qint64(101) << 29.9 << 0.0 << qint64(40);
    QTest::newRow("at 30") << qint64(100) << 30.0 << 0.0 << qint64(100);
    QTest::newRow("at 60") << qint64(100) << 60.0 << 0.0 << qint64(500);
    QTest::newRow("busy: batches of 5") << qint64(6) << 80.0 << 0.0 << qint64(1000);
    QTest::newRow("above 100 as 100") << qint64(5) << 250.0 << 0.0 << qint64(500);
    QTest::newRow("with the removals' time") << qint64(10) << 0.0 << 1.5 << qint64(35);
    QTest::newRow("ten million, quiet") << qint64(10'000'000) << 0.0 << 0.0 << qint64(2'000'000);
}

void tst_DryRun::tablePaceEstimate()
{
    QFETCH(qint64, entries);
    QFETCH(double, reading);
    QFETCH(double, perEntryMs);
    QFETCH(qint64, ms);
    QCOMPARE(tablePaceEstimateMs(entries, reading, perEntryMs), ms);
}

QTEST_GUILESS_MAIN(tst_DryRun)
#include "tst_dryrun.moc"
