// DiskTimeQuery and the DiskMeter under it over made-up disks: this test's sampler stands in for
// the system's (it is linked with deletion/disktimequery.cpp, platform/diskmeter.cpp and this
// file's sampler functions, not with platform/disksampler_*.cpp). A volume on several disks paces
// by the busiest of them and signals the request time of the slowest; a disk that cannot be set up
// or read leaves the others to do it; the first window is at least 100 ms long.

#include "deletion/disktimequery.h"
#include "messagelog.h"
#include "platform/disksampler.h"

#include <QtTest>

#include <algorithm>
#include <chrono>

namespace {

struct FakeDisk {
    qint32 addStatus = 0;   // what setting it up answers
    qint32 readStatus = 0;  // what reading its values answers
    platform::DiskReading values;
};

struct FakeSystem {
    QStringList found;               // the disks under the folder, in order
    QHash<QString, FakeDisk> disks;  // by name
    qint32 openStatus = 0;
    qint32 sampleStatus = 0;
    platform::MeterSystem system = platform::MeterSystem::PerformanceCounters;

    QStringList setUp;  // the disks set up, in order
    int opened = 0;
    int sampled = 0;
    int closed = 0;
    std::chrono::steady_clock::time_point baseline;
    std::chrono::steady_clock::time_point lastSample;
};

FakeSystem fake;
int sampler;  // its address is the sampler

QString counterPath(const QString &disk)
{
    return QStringLiteral("\\PhysicalDisk(%1)\\% Disk Time").arg(disk);
}

}  // namespace

namespace platform {

DiskSampler *openDiskSampler(FolderHandle, DiskNames *names, QVector<MeterFailure> *failures)
{
    ++fake.opened;
    if (fake.found.isEmpty())
        return nullptr;
    QStringList paths;
    for (const QString &disk : qAsConst(fake.found))
        paths.append(counterPath(disk));
    names->busyTime = paths.join(QStringLiteral(", "));
    names->requestTime = QStringLiteral("average request time of ") + fake.found.join(QStringLiteral(", "));
    if (fake.openStatus) {
        failures->append({MeterFailure::Open, fake.openStatus});
        return nullptr;
    }
    for (const QString &disk : qAsConst(fake.found)) {
        if (const qint32 status = fake.disks.value(disk).addStatus)
            failures->append({MeterFailure::AddDisk, status});
        else
            fake.setUp.append(disk);
    }
    fake.baseline = std::chrono::steady_clock::now();
    return fake.setUp.isEmpty() ? nullptr : reinterpret_cast<DiskSampler *>(&sampler);
}

bool sampleDisks(DiskSampler *given, QVector<DiskWindow> *windows, qint32 *status)
{
    if (given != reinterpret_cast<DiskSampler *>(&sampler))
        return false;
    ++fake.sampled;
    fake.lastSample = std::chrono::steady_clock::now();
    *status = fake.sampleStatus;
    if (fake.sampleStatus)
        return false;
    windows->clear();
    for (const QString &name : qAsConst(fake.setUp)) {
        // A disk that cannot be read leaves values behind all the same, which must not be taken.
        const FakeDisk disk = fake.disks.value(name);
        windows->append({disk.readStatus == 0, disk.values, disk.readStatus});
    }
    return true;
}

void closeDiskSampler(DiskSampler *given)
{
    if (given == reinterpret_cast<DiskSampler *>(&sampler))
        ++fake.closed;
}

MeterSystem meterSystem()
{
    return fake.system;
}

qint32 outOfRangeStatus()
{
    return -34;  // ERANGE
}

}  // namespace platform

class tst_DiskTimeQuery : public QObject
{
    Q_OBJECT

private slots:
    void busiestDiskPaces_data();
    void busiestDiskPaces();
    void failuresInTheSystemsWords_data();
    void failuresInTheSystemsWords();
    void slowestDiskSignals_data();
    void slowestDiskSignals();
};

// Each disk is "<name> <percent>", "<name> unreadable" (its values cannot be had) or "<name>
// unknown" (it cannot be set up). Disks that fail stand at 99 %, which must never be the reading.
// `fails` is a step of the whole meter that fails: "open" or "sample".
void tst_DiskTimeQuery::busiestDiskPaces_data()
{
    QTest::addColumn<QStringList>("disks");
    QTest::addColumn<QString>("fails");
    QTest::addColumn<double>("reading");
    QTest::addColumn<QStringList>("warnings");

    const QString readFailed = QStringLiteral("Failed to get formatted counter value");
    const QString noSuchDisk = QStringLiteral("Failed to add PDH counter, status: -19");

    QTest::newRow("one disk") << QStringList{QStringLiteral("sda 30")} << QString() << 30.0 << QStringList();
    QTest::newRow("three, the busiest first")
        << QStringList{QStringLiteral("sda 90"), QStringLiteral("sdb 20"), QStringLiteral("nvme0n1 5")} << QString() << 90.0
        << QStringList();
    QTest::newRow("three, the busiest in the middle")
        << QStringList{QStringLiteral("sda 10"), QStringLiteral("sdb 85"), QStringLiteral("nvme0n1 40")} << QString()
        << 85.0 << QStringList();
    QTest::newRow("three, the busiest last")
        << QStringList{QStringLiteral("sda 10"), QStringLiteral("sdb 20"), QStringLiteral("nvme0n1 70")} << QString()
        << 70.0 << QStringList();
    // Readings past their range are brought within it; what is no figure at all is a disk that
    // could not be read (a qRound of 1e308 or of infinity is undefined, and a not-a-number
    // compares as neither busy nor idle).
    QTest::newRow("past 100") << QStringList{QStringLiteral("sda 100"), QStringLiteral("sdb 104")} << QString()
                              << 100.0 << QStringList();
    QTest::newRow("1e308") << QStringList{QStringLiteral("sda 1e308"), QStringLiteral("sdb 20")} << QString() << 100.0
                           << QStringList();
    QTest::newRow("below 0") << QStringList{QStringLiteral("sda -0.5")} << QString() << 0.0 << QStringList();
    QTest::newRow("-1e308, another disk idle")
        << QStringList{QStringLiteral("sda -1e308"), QStringLiteral("sdb 0")} << QString() << 0.0 << QStringList();
    for (const char *value : {"inf", "-inf", "nan"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 beside a disk at 20").arg(QLatin1String(value))))
            << QStringList{QStringLiteral("sda ") + QLatin1String(value), QStringLiteral("sdb 20")} << QString() << 20.0
            << QStringList{readFailed};
        QTest::newRow(qPrintable(QStringLiteral("%1 alone").arg(QLatin1String(value))))
            << QStringList{QStringLiteral("sda ") + QLatin1String(value)} << QString() << 0.0 << QStringList{readFailed};
    }
    QTest::newRow("one of three unreadable")
        << QStringList{QStringLiteral("sda 10"), QStringLiteral("sdb unreadable"), QStringLiteral("sdc 60")} << QString()
        << 60.0 << QStringList{readFailed};
    QTest::newRow("the first unreadable, the others idle")
        << QStringList{QStringLiteral("sda unreadable"), QStringLiteral("sdb 0"), QStringLiteral("sdc 0")} << QString()
        << 0.0 << QStringList{readFailed};
    QTest::newRow("the first unreadable")
        << QStringList{QStringLiteral("sda unreadable"), QStringLiteral("sdb 0"), QStringLiteral("sdc 25")} << QString()
        << 25.0 << QStringList{readFailed};
    QTest::newRow("none readable") << QStringList{QStringLiteral("sda unreadable"), QStringLiteral("sdb unreadable")}
                                   << QString() << 0.0 << QStringList{readFailed};
    QTest::newRow("one of three unknown")
        << QStringList{QStringLiteral("sda 40"), QStringLiteral("sdb unknown"), QStringLiteral("sdc 70")} << QString()
        << 70.0 << QStringList{noSuchDisk};
    QTest::newRow("none known") << QStringList{QStringLiteral("sda unknown"), QStringLiteral("sdb unknown")} << QString()
                                << 0.0 << QStringList{noSuchDisk, noSuchDisk};
    QTest::newRow("no physical disk at all") << QStringList() << QString() << 0.0
                                             << QStringList{QStringLiteral("Disk time counter: none; no physical disk was found, so every reading is 0")};
    QTest::newRow("no meter to be had") << QStringList{QStringLiteral("sda 40")} << QStringLiteral("open") << 0.0
                                        << QStringList{QStringLiteral("Failed to open PDH query")};
    QTest::newRow("no sample") << QStringList{QStringLiteral("sda 40"), QStringLiteral("sdb 70")} << QStringLiteral("sample")
                               << 0.0 << QStringList{QStringLiteral("Failed to collect PDH data")};
}

void tst_DiskTimeQuery::busiestDiskPaces()
{
    QFETCH(QStringList, disks);
    QFETCH(QString, fails);
    QFETCH(double, reading);
    QFETCH(QStringList, warnings);

    fake = FakeSystem();
    QStringList paths;
    for (const QString &disk : qAsConst(disks)) {
        const QString name = disk.section(QLatin1Char(' '), 0, -2);
        const QString state = disk.section(QLatin1Char(' '), -1);
        FakeDisk &fakeDisk = fake.disks[name];
        fakeDisk.values.busyPercent = 99;
        if (state == QLatin1String("unknown"))
            fakeDisk.addStatus = -19;  // ENODEV
        else if (state == QLatin1String("unreadable"))
            fakeDisk.readStatus = -11;  // EAGAIN
        else
            fakeDisk.values.busyPercent = state.toDouble();
        fake.found.append(name);
        paths.append(counterPath(name));
    }
    fake.openStatus = fails == QLatin1String("open") ? -12 : 0;
    fake.sampleStatus = fails == QLatin1String("sample") ? -5 : 0;

    MessageLog log;
    double taken = -1;
    {
        DiskTimeQuery query(3);
        taken = query.takeReading();
    }

    QCOMPARE(taken, reading);
    QCOMPARE(log.warnings(), warnings);
    QCOMPARE(fake.opened, 1);
    if (paths.isEmpty())  // nothing to measure, nothing named
        QVERIFY(log.debug().isEmpty());
    else
        QCOMPARE(log.debug(), QStringList{QStringLiteral("Disk time counter: ") + paths.join(QStringLiteral(", "))});
    // No sample is taken when no disk is set up; a sampler that was handed over is closed once.
    const bool measured = !fake.setUp.isEmpty();
    QCOMPARE(fake.sampled, measured ? 1 : 0);
    QCOMPARE(fake.closed, measured ? 1 : 0);
    // The first window runs from the baseline for at least 100 ms, though the reading came at once.
    if (measured)
        QVERIFY(fake.lastSample - fake.baseline >= std::chrono::milliseconds(platform::DiskMeter::kMinFirstWindowMs));
}

// Windows' warnings keep the performance counters' words; Linux's name the disk statistics it
// reads, never a counter it does not have.
void tst_DiskTimeQuery::failuresInTheSystemsWords_data()
{
    QTest::addColumn<bool>("counters");  // the system's meter: performance counters, else disk statistics
    QTest::addColumn<QString>("fails");  // "add", "sample" or "read"
    QTest::addColumn<QString>("warning");

    QTest::newRow("counters: a disk not added") << true << "add" << "Failed to add PDH counter, status: -19";
    QTest::newRow("counters: no sample") << true << "sample" << "Failed to collect PDH data";
    QTest::newRow("statistics: a disk not added") << false << "add" << "Failed to read a disk's statistics, status: -19";
    QTest::newRow("statistics: no sample") << false << "sample" << "Failed to read the disk statistics";
    QTest::newRow("statistics: a disk unreadable") << false << "read" << "Failed to get a disk's statistics over the window";
}

void tst_DiskTimeQuery::failuresInTheSystemsWords()
{
    QFETCH(bool, counters);
    QFETCH(QString, fails);
    QFETCH(QString, warning);

    fake = FakeSystem();
    fake.system = counters ? platform::MeterSystem::PerformanceCounters : platform::MeterSystem::DiskStatistics;
    fake.found = QStringList{QStringLiteral("sda"), QStringLiteral("sdb")};
    fake.disks[QStringLiteral("sdb")].values.busyPercent = 40;
    if (fails == QLatin1String("add"))
        fake.disks[QStringLiteral("sda")].addStatus = -19;  // ENODEV
    else if (fails == QLatin1String("read"))
        fake.disks[QStringLiteral("sda")].readStatus = -11;  // EAGAIN
    else
        fake.sampleStatus = -5;

    MessageLog log;
    DiskTimeQuery query(3);
    query.takeReading();
    QCOMPARE(log.warnings(), QStringList{warning});
}

// The request time comes from the slowest disk, whichever is the busiest; a disk that cannot be
// read is left out of both. Each disk is "<name> <percent> <ms>" or "<name> unreadable". A disk
// whose values are no figure (infinite, not a number, a request time below 0) counts as one that
// could not be read, with the status for a value out of range; the others are brought within
// their range.
void tst_DiskTimeQuery::slowestDiskSignals_data()
{
    QTest::addColumn<QStringList>("disks");
    QTest::addColumn<bool>("read");
    QTest::addColumn<double>("busyPercent");
    QTest::addColumn<double>("requestMs");
    QTest::addColumn<int>("outOfRange");  // disks left out for values that are no figure

    QTest::newRow("one disk") << QStringList{QStringLiteral("sda 30 2.5")} << true << 30.0 << 2.5 << 0;
    QTest::newRow("the busiest is not the slowest")
        << QStringList{QStringLiteral("sda 90 0.4"), QStringLiteral("sdb 20 7.5"), QStringLiteral("sdc 50 1")} << true
        << 90.0 << 7.5 << 0;
    QTest::newRow("the slowest unreadable")
        << QStringList{QStringLiteral("sda 10 1.5"), QStringLiteral("sdb unreadable")} << true << 10.0 << 1.5 << 0;
    QTest::newRow("no request completed anywhere")
        << QStringList{QStringLiteral("sda 0 0"), QStringLiteral("sdb 0 0")} << true << 0.0 << 0.0 << 0;
    QTest::newRow("none readable") << QStringList{QStringLiteral("sda unreadable")} << false << 0.0 << 0.0 << 0;

    const double maxMs = platform::DiskMeter::kMaxRequestMs;
    QTest::newRow("request time 1e308") << QStringList{QStringLiteral("sda 30 1e308"), QStringLiteral("sdb 20 1.5")} << true
                                        << 30.0 << maxMs << 0;
    QTest::newRow("request time just past the bound")
        << QStringList{QStringLiteral("sda 30 600000.5")} << true << 30.0 << maxMs << 0;
    QTest::newRow("busy time 1e308 and -1e308")
        << QStringList{QStringLiteral("sda 1e308 2"), QStringLiteral("sdb -1e308 3")} << true << 100.0 << 3.0 << 0;
    QTest::newRow("request time -1e308") << QStringList{QStringLiteral("sda 90 -1e308"), QStringLiteral("sdb 20 1.5")}
                                         << true << 20.0 << 1.5 << 1;
    QTest::newRow("request time below 0") << QStringList{QStringLiteral("sda 90 -0.001")} << false << 0.0 << 0.0 << 1;
    // The disk left out is always the busiest and the slowest, so that neither value can come from
    // it.
    for (const char *value : {"inf", "-inf", "nan"}) {
        const QString name = QLatin1String(value);
        QTest::newRow(qPrintable(QStringLiteral("request time %1").arg(name)))
            << QStringList{QStringLiteral("sda 90 ") + name, QStringLiteral("sdb 20 1.5")} << true << 20.0 << 1.5 << 1;
        QTest::newRow(qPrintable(QStringLiteral("busy time %1").arg(name)))
            << QStringList{QStringLiteral("sda %1 9").arg(name), QStringLiteral("sdb 20 1.5")} << true << 20.0 << 1.5 << 1;
        QTest::newRow(qPrintable(QStringLiteral("request time %1, the only disk").arg(name)))
            << QStringList{QStringLiteral("sda 30 ") + name} << false << 0.0 << 0.0 << 1;
    }
    QTest::newRow("every disk no figure")
        << QStringList{QStringLiteral("sda nan 1"), QStringLiteral("sdb 10 inf")} << false << 0.0 << 0.0 << 2;
}

void tst_DiskTimeQuery::slowestDiskSignals()
{
    QFETCH(QStringList, disks);
    QFETCH(bool, read);
    QFETCH(double, busyPercent);
    QFETCH(double, requestMs);
    QFETCH(int, outOfRange);

    fake = FakeSystem();
    for (const QString &disk : qAsConst(disks)) {
        const QStringList fields = disk.split(QLatin1Char(' '));
        FakeDisk &fakeDisk = fake.disks[fields.at(0)];
        fakeDisk.values = {99, 99};
        if (fields.at(1) == QLatin1String("unreadable"))
            fakeDisk.readStatus = -11;  // EAGAIN
        else
            fakeDisk.values = {fields.at(1).toDouble(), fields.at(2).toDouble()};
        fake.found.append(fields.at(0));
    }

    platform::DiskMeter meter(3);
    platform::DiskReading reading;
    QVector<platform::MeterFailure> failures;
    QCOMPARE(meter.read(&reading, &failures), read);
    QCOMPARE(failures.size(), disks.filter(QStringLiteral("unreadable")).size() + outOfRange);
    for (const platform::MeterFailure &failure : qAsConst(failures))
        QCOMPARE(failure.step, platform::MeterFailure::ReadDisk);
    const auto byStatus = [&failures](qint32 status) {
        return std::count_if(failures.begin(), failures.end(), [status](const platform::MeterFailure &f) { return f.status == status; });
    };
    QCOMPARE(int(byStatus(-34)), outOfRange);
    if (!read)
        return;
    QCOMPARE(reading.busyPercent, busyPercent);
    QCOMPARE(reading.requestMs, requestMs);
}

QTEST_GUILESS_MAIN(tst_DiskTimeQuery)
#include "tst_disktimequery.moc"
