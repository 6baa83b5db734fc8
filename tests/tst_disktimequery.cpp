// DiskTimeQuery over a made-up counter backend that stands in for the system's (this test is
// linked with deletion/disktimequery.cpp and this file's platform functions, not with
// platform/diskcounter_*.cpp): a volume on several disks paces by the busiest of them, and a disk
// that cannot be added or read leaves the others to do it.

#include "deletion/disktimequery.h"
#include "messagelog.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

struct FakeDisk {
    platform::CounterStatus addStatus = 0;    // what adding its counter answers
    platform::CounterStatus valueStatus = 0;  // what reading its value answers
    double value = 0;
};

struct FakeCounters {
    QStringList found;              // what diskCounterPathsFor answers
    QHash<QString, FakeDisk> disks;  // by counter path
    platform::CounterStatus collectStatus = 0;

    QStringList added;  // the paths asked for, in order
    int opened = 0;
    int collected = 0;
    int closed = 0;
    std::vector<std::unique_ptr<QString>> handles;  // a counter is the path it was added with
    int query = 0;                                   // its address is the query
};

FakeCounters fake;

QString counterPath(const QString &instance)
{
    return QStringLiteral("\\PhysicalDisk(%1)\\% Disk Time").arg(instance);
}

}  // namespace

namespace platform {

QStringList diskCounterPathsFor(FolderHandle)
{
    return fake.found;
}

CounterStatus openCounterQuery(CounterQuery *query)
{
    ++fake.opened;
    *query = &fake.query;
    return 0;
}

CounterStatus addEnglishCounter(CounterQuery query, const QString &path, CounterHandle *counter)
{
    *counter = nullptr;
    if (query != &fake.query)
        return -22;
    fake.added.append(path);
    if (const CounterStatus status = fake.disks.value(path).addStatus)
        return status;
    fake.handles.push_back(std::make_unique<QString>(path));
    *counter = fake.handles.back().get();
    return 0;
}

CounterStatus collectCounterQuery(CounterQuery query)
{
    if (query != &fake.query)
        return -22;
    ++fake.collected;
    return fake.collectStatus;
}

CounterStatus formattedCounterValue(CounterHandle counter, double *value)
{
    // A failed call leaves a value behind all the same, which must not be taken.
    const FakeDisk disk = fake.disks.value(*static_cast<const QString *>(counter));
    *value = disk.value;
    return disk.valueStatus;
}

void closeCounterQuery(CounterQuery query)
{
    if (query == &fake.query)
        ++fake.closed;
}

}  // namespace platform

class tst_DiskTimeQuery : public QObject
{
    Q_OBJECT

private slots:
    void busiestDiskPaces_data();
    void busiestDiskPaces();
};

// Each disk is "<instance> <percent>", "<instance> unreadable" (its value cannot be had) or
// "<instance> unknown" (its counter cannot be added). Disks that fail stand at 99 %, which must
// never be the reading.
void tst_DiskTimeQuery::busiestDiskPaces_data()
{
    QTest::addColumn<QStringList>("disks");
    QTest::addColumn<bool>("found");         // false: the folder's disks cannot be told
    QTest::addColumn<bool>("collectFails");
    QTest::addColumn<double>("reading");
    QTest::addColumn<QStringList>("warnings");

    const QString readFailed = QStringLiteral("Failed to get formatted counter value");
    const QString noSuchDisk = QStringLiteral("Failed to add PDH counter, status: -19");

    QTest::newRow("one disk") << QStringList{QStringLiteral("sda 30")} << true << false << 30.0 << QStringList();
    QTest::newRow("three, the busiest first")
        << QStringList{QStringLiteral("sda 90"), QStringLiteral("sdb 20"), QStringLiteral("nvme0n1 5")} << true << false
        << 90.0 << QStringList();
    QTest::newRow("three, the busiest in the middle")
        << QStringList{QStringLiteral("sda 10"), QStringLiteral("sdb 85"), QStringLiteral("nvme0n1 40")} << true << false
        << 85.0 << QStringList();
    QTest::newRow("three, the busiest last")
        << QStringList{QStringLiteral("sda 10"), QStringLiteral("sdb 20"), QStringLiteral("nvme0n1 70")} << true << false
        << 70.0 << QStringList();
    QTest::newRow("past 100, unclamped") << QStringList{QStringLiteral("sda 100"), QStringLiteral("sdb 104")} << true
                                         << false << 104.0 << QStringList();
    QTest::newRow("one of three unreadable")
        << QStringList{QStringLiteral("sda 10"), QStringLiteral("sdb unreadable"), QStringLiteral("sdc 60")} << true
        << false << 60.0 << QStringList{readFailed};
    QTest::newRow("the first unreadable, the others idle")
        << QStringList{QStringLiteral("sda unreadable"), QStringLiteral("sdb 0"), QStringLiteral("sdc 0")} << true << false
        << 0.0 << QStringList{readFailed};
    QTest::newRow("the first unreadable")
        << QStringList{QStringLiteral("sda unreadable"), QStringLiteral("sdb 0"), QStringLiteral("sdc 25")} << true
        << false << 25.0 << QStringList{readFailed};
    QTest::newRow("none readable") << QStringList{QStringLiteral("sda unreadable"), QStringLiteral("sdb unreadable")}
                                   << true << false << 0.0 << QStringList{readFailed};
    QTest::newRow("one of three unknown")
        << QStringList{QStringLiteral("sda 40"), QStringLiteral("sdb unknown"), QStringLiteral("sdc 70")} << true << false
        << 70.0 << QStringList{noSuchDisk};
    QTest::newRow("none known") << QStringList{QStringLiteral("sda unknown"), QStringLiteral("sdb unknown")} << true
                                << false << 0.0 << QStringList{noSuchDisk, noSuchDisk};
    QTest::newRow("no physical disk at all") << QStringList() << false << false << 0.0
                                             << QStringList{QStringLiteral("Disk time counter: none; no physical disk was found, so every reading is 0")};
    QTest::newRow("no sample") << QStringList{QStringLiteral("sda 40"), QStringLiteral("sdb 70")} << true << true << 0.0
                               << QStringList{QStringLiteral("Failed to collect PDH data")};
}

void tst_DiskTimeQuery::busiestDiskPaces()
{
    QFETCH(QStringList, disks);
    QFETCH(bool, found);
    QFETCH(bool, collectFails);
    QFETCH(double, reading);
    QFETCH(QStringList, warnings);

    fake = FakeCounters();
    QStringList paths;
    for (const QString &disk : qAsConst(disks)) {
        const QString path = counterPath(disk.section(QLatin1Char(' '), 0, -2));
        const QString state = disk.section(QLatin1Char(' '), -1);
        FakeDisk &fakeDisk = fake.disks[path];
        fakeDisk.value = 99;
        if (state == QLatin1String("unknown"))
            fakeDisk.addStatus = -19;  // ENODEV
        else if (state == QLatin1String("unreadable"))
            fakeDisk.valueStatus = -11;  // EAGAIN
        else
            fakeDisk.value = state.toDouble();
        paths.append(path);
    }
    if (found)
        fake.found = paths;
    fake.collectStatus = collectFails ? -5 : 0;

    MessageLog log;
    double taken = -1;
    {
        DiskTimeQuery query;
        query.open(3);
        taken = query.takeReading();
    }

    QCOMPARE(taken, reading);
    QCOMPARE(log.warnings(), warnings);
    QCOMPARE(fake.added, paths);  // every disk asked for, in order
    if (paths.isEmpty()) {  // nothing to measure: no query at all
        QVERIFY(log.debug().isEmpty());
        QCOMPARE(fake.opened, 0);
        QCOMPARE(fake.closed, 0);
        return;
    }
    QCOMPARE(log.debug(), QStringList{QStringLiteral("Disk time counter: ") + paths.join(QStringLiteral(", "))});
    // The query is closed once, whether it was given up on at once or held to the end.
    QCOMPARE(fake.opened, 1);
    QCOMPARE(fake.closed, 1);
    // No sample is taken from a query that holds no counter.
    QCOMPARE(fake.collected, fake.handles.empty() ? 0 : 2);
}

QTEST_GUILESS_MAIN(tst_DiskTimeQuery)
#include "tst_disktimequery.moc"
