/*
 * Runs deleteInBatches against callbacks that answer from prepared lists and write down what they
 * were asked. A test fills a FakeRun's input fields, calls run() with the file names, then
 * compares the counters and the captured messages with what it expects. Two of the counters also
 * steer the callbacks: readingsTaken is the number of the current batch, and the length of
 * batchOfEntry is the index of the current file. Nothing resets them, so each test makes a fresh
 * FakeRun and runs it once.
 */
#include "deletion/batchloop.h"
#include "messagelog.h"
#include "platform/folderhandle.h"

#include <QtTest>

#include <cerrno>

// The batch loop driven by a made-up disk and clock: readings come from a list, deletions take
// the time the case says, pauses are recorded instead of slept.
struct FakeRun {
    QList<double> readings;           // one per batch; 0 once used up
    QHash<int, qint64> slowMs;        // elapsed time of particular entries, by index
    QHash<int, qint64> sizes;         // bytes of particular entries, by index; others are empty
    bool failAll = false;

    int readingsTaken = 0;
    QList<int> batchOfEntry;          // which batch deleted each entry
    QList<int> pauses;
    int outOfOrder = 0;  // entries handed to deleteFile in another place than the list's

    // `names` are the files' names in the folder /work, in list order.
    void run(const QStringList &names)
    {
        FileList files(QStringLiteral("/work"));
        for (const QString &name : names)
            files.addFile(FileList::kRootFolder, platform::nameRef(platform::nativeForm(name)));
        BatchActions actions;
        // The count goes up after the lookup, so the first batch gets readings[0] while its
        // deletions see batch number 1.
        actions.takeReading = [this] {
            const double reading = readings.value(readingsTaken, 0.0);
            ++readingsTaken;
            return reading;
        };
        // The captured references point at locals and parameters of run(), so the actions must not
        // outlive this call. The index is the number of files handed over so far; a file handed
        // over twice would shift all later ones and show up in outOfOrder.
        actions.deleteFile = [this, &files, &names](const FileList::File &file) {
            const int index = batchOfEntry.size();
            if (files.displayPath(file.folder, file.name) != QStringLiteral("/work/") + names.value(index))
                ++outOfOrder;
            batchOfEntry.append(readingsTaken);
            return DeletionResult{!failAll, slowMs.value(index, 0), failAll ? quint32(EACCES) : 0u};
        };
        actions.pause = [this](unsigned long ms) { pauses.append(int(ms)); };
        // The size given is that of the next file to be deleted, whatever file is passed in. It is
        // right only if the loop asks after the previous deletion and before this file's own.
        actions.fileBytes = [this](const FileList::File &) { return sizes.value(batchOfEntry.size(), 0); };
        deleteInBatches(files, actions);
    }

    // Batch numbers start at 1, so a deletion needs a reading before it. Entries in batches 1, 1
    // and 3 give {2, 0, 1}: the inner loop adds a zero for a batch that deleted nothing. An empty
    // batch at the very end leaves no trace here.
    QList<int> batchSizes() const
    {
        QList<int> sizes;
        for (int batch : batchOfEntry) {
            while (sizes.size() < batch)
                sizes.append(0);
            ++sizes[batch - 1];
        }
        return sizes;
    }
};

static QStringList someFiles(int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i)
        files.append(QStringLiteral("f%1").arg(i));
    return files;
}

using Slow = QHash<int, qint64>;
// The alias is needed because the comma in QHash<int, qint64> would split the macro's argument in
// two.
Q_DECLARE_METATYPE(Slow)

class tst_BatchLoop : public QObject
{
    Q_OBJECT

private slots:
    void pacing_data();
    void pacing();
    void filesCountByWhatFreeingCosts_data();
    void filesCountByWhatFreeingCosts();
    void messages();
    void everyDeletionFailing();
};

void tst_BatchLoop::pacing_data()
{
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<QList<double>>("readings");
    QTest::addColumn<Slow>("slowMs");
    QTest::addColumn<QList<int>>("batchSizes");
    QTest::addColumn<QList<int>>("pauses");
    QTest::addColumn<QStringList>("reports");

    QTest::newRow("empty list: no reading, no pause")
        << 0 << QList<double>{} << Slow{} << QList<int>{} << QList<int>{} << QStringList{};
    // At 95 % the batch would be 5, but one file is left; the pause is still the busy disk's 500
    // ms.
    QTest::newRow("101 files: 100, then never more than what is left")
        << 101 << QList<double>{12.5, 95} << Slow{} << QList<int>{100, 1} << QList<int>{20, 500}
        << QStringList{QStringLiteral("Disk usage: 12.5 %"), QStringLiteral("Disk usage: 95 %")};
    // The four listed readings account for 5 + 50 + 20 + 100 = 175 files. The fifth falls off the
    // list and reads as 0, which leaves a batch of the last 25.
    QTest::newRow("the table chosen afresh before every batch")
        << 200 << QList<double>{85, 45, 65, 0} << Slow{} << QList<int>{5, 50, 20, 100, 25}
        << QList<int>{500, 50, 100, 20, 20}
        << QStringList{QStringLiteral("Disk usage: 85 %"), QStringLiteral("Disk usage: 45 %"),
                       QStringLiteral("Disk usage: 65 %"), QStringLiteral("Disk usage: 0 %"),
                       QStringLiteral("Disk usage: 0 %")};
    QTest::newRow("readings out of range are clamped before they are used")
        << 6 << QList<double>{150, -3} << Slow{} << QList<int>{5, 1} << QList<int>{500, 20}
        << QStringList{QStringLiteral("Disk usage: 100 %"), QStringLiteral("Disk usage: 0 %")};
    // The slow first file does not cut its batch short: all 100 go, and only then comes the pause
    // of 4000 ms in place of 20.
    QTest::newRow("slow deletion early in a batch; the next batch is paced by the table again")
        << 150 << QList<double>{} << Slow{{0, 4001}} << QList<int>{100, 50} << QList<int>{4000, 20}
        << QStringList{QStringLiteral("Disk usage: 0 %"), QStringLiteral("Disk usage: 0 %")};
    // Index 4 is the last of the five files that a reading of 90 allows, so its pause of 4000 ms
    // replaces 500.
    QTest::newRow("slow deletion last in a batch overrides a busy pause too")
        << 10 << QList<double>{90} << Slow{{4, 60000}} << QList<int>{5, 5} << QList<int>{4000, 20}
        << QStringList{QStringLiteral("Disk usage: 90 %"), QStringLiteral("Disk usage: 0 %")};
    // Together with the 4001 ms row this pins the limit: at 4000 the table's pause of 100 ms
    // stands.
    QTest::newRow("exactly 4000 ms is not slow")
        << 3 << QList<double>{70} << Slow{{1, 4000}} << QList<int>{3} << QList<int>{100}
        << QStringList{QStringLiteral("Disk usage: 70 %")};
}

void tst_BatchLoop::pacing()
{
    QFETCH(int, fileCount);
    QFETCH(QList<double>, readings);
    QFETCH(Slow, slowMs);
    QFETCH(QList<int>, batchSizes);
    QFETCH(QList<int>, pauses);
    QFETCH(QStringList, reports);

    MessageLog log;
    FakeRun run;
    run.readings = readings;
    run.slowMs = slowMs;
    run.run(someFiles(fileCount));
    QCOMPARE(run.outOfOrder, 0);

    QCOMPARE(run.batchOfEntry.size(), fileCount);
    QCOMPARE(run.batchSizes(), batchSizes);
    QCOMPARE(run.pauses, pauses);
    // batchSizes() sees only batches that deleted something, so this also catches a reading taken
    // for an empty batch.
    QCOMPARE(run.readingsTaken, batchSizes.size());  // one reading per batch, never per file
    QCOMPARE(log.debug().filter(QStringLiteral("Disk usage:")), reports);
    QCOMPARE(log.debug().filter(QStringLiteral("[Deleted]:")).size(), fileCount);
    QVERIFY(log.warnings().isEmpty());
}

// A file of data fills more of its batch than an empty one, by what freeing it costs: one place,
// and one for every 256 KiB up to 16 MiB; a file smaller than that counts as one, as the table
// has it, and a batch holds at least one file however large.
void tst_BatchLoop::filesCountByWhatFreeingCosts_data()
{
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<Slow>("sizes");  // bytes by index
    QTest::addColumn<double>("reading");
    QTest::addColumn<QList<int>>("batchSizes");

    const qint64 MiB = 1024 * 1024;
    Slow oneMiB;
    for (int i = 0; i < 30; ++i)
        oneMiB.insert(i, MiB);
    // 1 MiB is four steps of 256 KiB, plus one place for the file: 100 / 5 = 20 files in the first
    // batch.
    QTest::newRow("files of 1 MiB: five places each") << 30 << oneMiB << 0.0 << QList<int>{20, 10};
    Slow small;
    for (int i = 0; i < 101; ++i)
        small.insert(i, 200 * 1024);
    QTest::newRow("under 256 KiB: one place, as an empty file") << 101 << small << 0.0 << QList<int>{100, 1};
    // 16 MiB is 64 steps, plus one: 65 places. The other 35 go to empty files, so the first batch
    // holds 36 and the second the remaining 15.
    QTest::newRow("8 GiB charged as 16 MiB: 65 places") << 51 << Slow{{0, 8192 * MiB}} << 0.0 << QList<int>{36, 15};
    // Each file costs 1 + 16 = 17 places, more than the whole batch of 5, yet one is still deleted
    // per batch.
    QTest::newRow("a busy disk's batch of 5: one large file each")
        << 3 << Slow{{0, 4 * MiB}, {1, 4 * MiB}, {2, 4 * MiB}} << 90.0 << QList<int>{1, 1, 1};
}

void tst_BatchLoop::filesCountByWhatFreeingCosts()
{
    QFETCH(int, fileCount);
    QFETCH(Slow, sizes);
    QFETCH(double, reading);
    QFETCH(QList<int>, batchSizes);

    MessageLog log;
    FakeRun run;
    // Every batch needs its own reading, since one missing from the list counts as 0 and would
    // allow 100 places instead of the busy disk's 5.
    for (int batch = 0; batch < batchSizes.size(); ++batch)
        run.readings.append(reading);
    run.sizes = sizes;
    run.run(someFiles(fileCount));
    QCOMPARE(run.batchSizes(), batchSizes);
}

void tst_BatchLoop::messages()
{
    MessageLog log;
    FakeRun run;
    run.readings = {12.5};
    run.slowMs = {{1, 37}};
    run.run({QStringLiteral("a b.txt"), QStringLiteral("c")});

    // The whole debug log is compared, so an extra message, another order or a changed blank fails
    // the test.
    QCOMPARE(log.debug(), (QStringList{
        QStringLiteral("Disk usage: 12.5 %"),
        QStringLiteral("[Deleted]: \"/work/a b.txt\"   0  ms"),
        QStringLiteral("[Deleted]: \"/work/c\"   37  ms"),
    }));
}

void tst_BatchLoop::everyDeletionFailing()
{
    MessageLog log;
    FakeRun run;
    run.failAll = true;
    run.slowMs = {{2, 5}};
    run.run(someFiles(103));

    const QStringList warnings = log.warnings();
    QCOMPARE(warnings.size(), 103);
    // The system's text for the error comes from errorText, so the check does not depend on its
    // wording.
    QCOMPARE(warnings.at(2), QStringLiteral("[Failed] to delete: \"/work/f2\"   5  ms (%1)").arg(platform::errorText(EACCES)));
    QCOMPARE(run.outOfOrder, 0);
    QCOMPARE(log.debug().filter(QStringLiteral("[Deleted]:")).size(), 0);
    // With no readings listed the disk reads 0 %, so 103 files make batches of 100 and 3, each
    // with a pause of 20 ms.
    QCOMPARE(run.pauses, (QList<int>{20, 20}));  // the run goes on to the end, nothing retried
    QCOMPARE(run.batchOfEntry.size(), 103);
}

QTEST_APPLESS_MAIN(tst_BatchLoop)
#include "tst_batchloop.moc"
