#include "platform/diskstats_linux.h"

#include <QtTest>

using namespace platform::diskstats;

constexpr qint64 kMs = 1'000'000;

class tst_DiskStats : public QObject
{
    Q_OBJECT

private slots:
    void disksUnderADevice_data();
    void disksUnderADevice();
    void physicalDiskOrder();
    void noPhysicalDisk();
    void statFields();
    void busyOverAWindowOfAtLeast100ms();
    void counterWrap();
};

// A /sys recorded from a machine with a partitioned SATA disk, a second one, an NVMe disk, a
// device-mapper volume over partitions of both SATA disks, an md mirror over the second SATA
// disk and the NVMe disk, and a device-mapper volume on that mirror. Each device number leads to
// the whole disks under it; a number of no block device (tmpfs, overlay) to none.
void tst_DiskStats::disksUnderADevice_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QStringList>("disks");

    QTest::newRow("a whole disk") << 8 << 0 << QStringList{QStringLiteral("sda")};
    QTest::newRow("a partition") << 8 << 1 << QStringList{QStringLiteral("sda")};
    QTest::newRow("an NVMe partition") << 259 << 3 << QStringList{QStringLiteral("nvme0n1")};
    QTest::newRow("device-mapper over two disks") << 254 << 0 << QStringList{QStringLiteral("sda"), QStringLiteral("sdb")};
    QTest::newRow("md mirror") << 9 << 0 << QStringList{QStringLiteral("nvme0n1"), QStringLiteral("sdb")};
    QTest::newRow("device-mapper on md") << 254 << 1 << QStringList{QStringLiteral("nvme0n1"), QStringLiteral("sdb")};
    QTest::newRow("tmpfs: no block device") << 0 << 45 << QStringList();
}

void tst_DiskStats::disksUnderADevice()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QStringList, disks);

    QTemporaryDir sys;
    const auto folder = [&sys](const QString &path) { QVERIFY(QDir(sys.path()).mkpath(path)); };
    const auto file = [&sys](const QString &path) {
        QFile f(sys.filePath(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
    };
    const auto link = [&sys](const QString &target, const QString &at) {
        QVERIFY(QFile::link(target, sys.filePath(at)));  // relative, as sysfs makes them
    };
    const QString pci = QStringLiteral("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/");
    const QString nvme = QStringLiteral("devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/");
    folder(pci + QStringLiteral("sda/sda1"));
    file(pci + QStringLiteral("sda/sda1/partition"));
    folder(pci + QStringLiteral("sdb/sdb2"));
    file(pci + QStringLiteral("sdb/sdb2/partition"));
    folder(nvme + QStringLiteral("nvme0n1p3"));
    file(nvme + QStringLiteral("nvme0n1p3/partition"));
    const QString up = QStringLiteral("../../../../../");  // from devices/virtual/block/<dev>/slaves to /sys
    for (const char *device : {"dm-0", "md0", "dm-1"})
        folder(QStringLiteral("devices/virtual/block/%1/slaves").arg(QLatin1String(device)));
    link(up + pci + QStringLiteral("sda/sda1"), QStringLiteral("devices/virtual/block/dm-0/slaves/sda1"));
    link(up + pci + QStringLiteral("sdb/sdb2"), QStringLiteral("devices/virtual/block/dm-0/slaves/sdb2"));
    link(up + pci + QStringLiteral("sdb/sdb2"), QStringLiteral("devices/virtual/block/md0/slaves/sdb2"));
    link(up + nvme + QStringLiteral("nvme0n1p3"), QStringLiteral("devices/virtual/block/md0/slaves/nvme0n1p3"));
    link(QStringLiteral("../../md0"), QStringLiteral("devices/virtual/block/dm-1/slaves/md0"));
    folder(QStringLiteral("dev/block"));
    const QString fromDev = QStringLiteral("../../");
    link(fromDev + pci + QStringLiteral("sda"), QStringLiteral("dev/block/8:0"));
    link(fromDev + pci + QStringLiteral("sda/sda1"), QStringLiteral("dev/block/8:1"));
    link(fromDev + nvme + QStringLiteral("nvme0n1p3"), QStringLiteral("dev/block/259:3"));
    link(fromDev + QStringLiteral("devices/virtual/block/dm-0"), QStringLiteral("dev/block/254:0"));
    link(fromDev + QStringLiteral("devices/virtual/block/md0"), QStringLiteral("dev/block/9:0"));
    link(fromDev + QStringLiteral("devices/virtual/block/dm-1"), QStringLiteral("dev/block/254:1"));

    QCOMPARE(disksOfDevice(sys.path(), quint32(major), quint32(minor)), disks);
}

// A made-up /sys/block: each entry gets a size, and a device link when it has hardware behind it.
static void addBlockDevice(const QTemporaryDir &sys, const QString &name, int sectors, bool hasDevice)
{
    QDir(sys.path()).mkpath(name);
    QFile size(sys.filePath(name + QStringLiteral("/size")));
    QVERIFY(size.open(QIODevice::WriteOnly));
    size.write(QByteArray::number(sectors) + '\n');
    if (hasDevice)
        QVERIFY(QFile::link(sys.path(), sys.filePath(name + QStringLiteral("/device"))));
}

void tst_DiskStats::physicalDiskOrder()
{
    QTemporaryDir sys;
    for (const char *name : {"vda", "sdb", "sda", "nvme10n1", "nvme2n1"})
        addBlockDevice(sys, QLatin1String(name), 2048, true);
    addBlockDevice(sys, QStringLiteral("sdc"), 0, true);           // no medium
    addBlockDevice(sys, QStringLiteral("nbd0"), 2048, false);      // nothing behind it
    for (const char *name : {"loop0", "ram0", "zram0", "dm-0", "md127"})
        addBlockDevice(sys, QLatin1String(name), 2048, true);

    QCOMPARE(physicalDisks(sys.path()),
             (QStringList{QStringLiteral("nvme2n1"), QStringLiteral("nvme10n1"), QStringLiteral("sda"),
                          QStringLiteral("sdb"), QStringLiteral("vda")}));
}

void tst_DiskStats::noPhysicalDisk()
{
    QTemporaryDir sys;
    addBlockDevice(sys, QStringLiteral("loop0"), 2048, true);
    addBlockDevice(sys, QStringLiteral("zram0"), 2048, true);
    QVERIFY(physicalDisks(sys.path()).isEmpty());
    QVERIFY(physicalDisks(sys.filePath(QStringLiteral("missing"))).isEmpty());
}

void tst_DiskStats::statFields()
{
    DiskStat stat;
    // Linux 5.5 and later: flushes (fields 16 and 17) count as requests.
    QVERIFY(parseDiskStat("    3634     3204   502586      910      719     1140    34912      182        0"
                          "      760     1431     3693        7    79456      324      103       14\n", &stat));
    QCOMPARE(stat.ioTicksMs, 760u);
    QCOMPARE(stat.completed, quint64(3634 + 719 + 103));
    QCOMPARE(stat.requestMs, quint64(910 + 182 + 14));
    // Before: reads and writes only.
    QVERIFY(parseDiskStat("1 2 3 4 5 6 7 8 0 4294967295 0", &stat));
    QCOMPARE(stat.ioTicksMs, 4294967295u);
    QCOMPARE(stat.completed, quint64(1 + 5));
    QCOMPARE(stat.requestMs, quint64(4 + 8));
    QVERIFY(!parseDiskStat("1 2 3 4 5 6 7 8 9", &stat));
    QVERIFY(!parseDiskStat("1 2 3 4 5 6 7 8 9 ten 11", &stat));
    QVERIFY(!parseDiskStat("1 2 3 four 5 6 7 8 9 10 11", &stat));

    // The average request time over a window: the ms spent over the requests completed in it.
    DiskStat from;
    from.completed = 100;
    from.requestMs = 400;
    DiskStat to = from;
    QCOMPARE(averageRequestMs(from, to), 0.0);  // none completed: nothing waited
    to.completed = 104;
    to.requestMs = 410;
    QCOMPARE(averageRequestMs(from, to), 2.5);
}

void tst_DiskStats::busyOverAWindowOfAtLeast100ms()
{
    BusyWindow window;
    double percent = -1;
    window.add({0, 1000});  // the baseline
    QVERIFY(!window.busyPercent(&percent));
    // The meter takes the first reading no sooner than 100 ms after the baseline (see
    // tst_disktimequery).
    window.add({100 * kMs, 1050});
    QVERIFY(window.busyPercent(&percent));
    QCOMPARE(percent, 50.0);

    // A reading 25 ms later still reaches back to the baseline, not just over the 25 ms.
    window.add({125 * kMs, 1075});
    QVERIFY(window.busyPercent(&percent));
    QCOMPARE(percent, 60.0);

    // Later readings start at the newest sample that is at least 100 ms old.
    window.add({150 * kMs, 1075});
    window.add({200 * kMs, 1100});
    QVERIFY(window.busyPercent(&percent));
    QCOMPARE(percent, 50.0);  // from 100 ms: 50 ticks over 100 ms
    window.add({260 * kMs, 1100});
    QVERIFY(window.busyPercent(&percent));
    QCOMPARE(percent, 25.0 / 110.0 * 100.0);  // from 150 ms
}

void tst_DiskStats::counterWrap()
{
    BusyWindow window;
    window.add({0, 0xFFFFFFF0u});
    window.add({100 * kMs, 0x20u});
    double percent = -1;
    QVERIFY(window.busyPercent(&percent));
    QCOMPARE(percent, 48.0);
}

QTEST_APPLESS_MAIN(tst_DiskStats)
#include "tst_diskstats.moc"
