#include "platform/diskstats_linux.h"
#include "platform/journalmeter.h"

#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <cerrno>

using namespace platform::diskstats;
using Kind = DiskChoice::Kind;
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(QVector<qint32>)
Q_DECLARE_METATYPE(QVector<platform::diskstats::SysfsView::Member>)

constexpr qint64 kMs = 1'000'000;

class tst_DiskStats : public QObject
{
    Q_OBJECT

private slots:
    void chosenDisks_data();
    void chosenDisks();
    void disksUnderADevice_data();
    void disksUnderADevice();
    void physicalDiskOrder();
    void noPhysicalDisk();
    void statFields();
    void busyOverAWindowOfAtLeast100ms();
    void counterWrap();
    void journalCommitTime();
    void journalInfoOnlyFromAPlainFile();
    void journalCommitsOfAWindow_data();
    void journalCommitsOfAWindow();
    void overlayUpperLayer_data();
    void overlayUpperLayer();
    void filesystemMembers_data();
    void filesystemMembers();
};

// Which disks pace a run, from each answer sysfs may give about the folder's device, those that
// fail included. The machine: sda (partitions sda1, sda2), sdb (sdb2), nvme0n1 (nvme0n1p3);
// device-mapper volumes over partitions, an md mirror, a volume on the mirror; and volumes whose
// members cannot all be followed, whose member list cannot be read, or that loop onto themselves.
void tst_DiskStats::chosenDisks_data()
{
    QTest::addColumn<int>("deviceStatus");   // what fstat of the folder gave: 0, or -errno
    QTest::addColumn<QString>("device");     // major:minor
    QTest::addColumn<int>("sysfsStatus");    // 0: sysfs answers; else what every device lookup gives
    QTest::addColumn<bool>("physicalDisks"); // whether sysfs shows any physical disk (disk 0: nvme0n1)
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("disks");
    QTest::addColumn<QVector<qint32>>("failures");

    const QStringList sda{QStringLiteral("sda")};
    const QStringList disk0{QStringLiteral("nvme0n1")};
    const QVector<qint32> none;
    QTest::newRow("a whole disk") << 0 << "8:0" << 0 << true << Kind::FolderDisks << sda << none;
    QTest::newRow("a partition") << 0 << "8:1" << 0 << true << Kind::FolderDisks << sda << none;
    QTest::newRow("an NVMe partition") << 0 << "259:3" << 0 << true << Kind::FolderDisks << disk0 << none;
    QTest::newRow("device-mapper over two disks")
        << 0 << "254:0" << 0 << true << Kind::FolderDisks << QStringList{QStringLiteral("sda"), QStringLiteral("sdb")} << none;
    QTest::newRow("device-mapper over two partitions of one disk") << 0 << "254:6" << 0 << true << Kind::FolderDisks << sda << none;
    QTest::newRow("md mirror") << 0 << "9:0" << 0 << true << Kind::FolderDisks
                               << QStringList{QStringLiteral("nvme0n1"), QStringLiteral("sdb")} << none;
    QTest::newRow("device-mapper on md") << 0 << "254:1" << 0 << true << Kind::FolderDisks
                                         << QStringList{QStringLiteral("nvme0n1"), QStringLiteral("sdb")} << none;
    QTest::newRow("the folder's disk, with no disk 0 around") << 0 << "8:1" << 0 << false << Kind::FolderDisks << sda << none;

    // The folder's disk cannot be told: disk 0 stands in, or nothing when there is none.
    QTest::newRow("tmpfs, overlay, NFS, btrfs: no block device")
        << 0 << "0:45" << 0 << true << Kind::DiskZero << disk0 << none;
    QTest::newRow("no block device, no physical disk") << 0 << "0:45" << 0 << false << Kind::None << QStringList() << none;
    QTest::newRow("no folder") << int(-EBADF) << "8:1" << 0 << true << Kind::DiskZero << disk0 << none;
    QTest::newRow("no folder, no physical disk") << int(-EBADF) << "8:1" << 0 << false << Kind::None << QStringList() << none;
    QTest::newRow("the folder's status failed") << int(-EIO) << "8:1" << 0 << true << Kind::DiskZero << disk0 << none;

    // A lookup that fails never picks disk 0, which need not be the folder's at all.
    QTest::newRow("sysfs unreadable") << 0 << "8:1" << int(-EACCES) << true << Kind::None << QStringList()
                                      << QVector<qint32>{-EACCES};
    QTest::newRow("sysfs not mounted") << 0 << "8:1" << int(-ENODEV) << true << Kind::None << QStringList()
                                       << QVector<qint32>{-ENODEV};
    QTest::newRow("sysfs not mounted, a number of no block device")
        << 0 << "0:45" << int(-ENODEV) << true << Kind::None << QStringList() << QVector<qint32>{-ENODEV};
    QTest::newRow("one of two members cannot be followed")
        << 0 << "254:2" << 0 << true << Kind::FolderDisks << sda << QVector<qint32>{-ENOENT};
    QTest::newRow("no member can be followed")
        << 0 << "254:3" << 0 << true << Kind::None << QStringList() << QVector<qint32>{-ENOENT};
    QTest::newRow("the members cannot be listed")
        << 0 << "254:4" << 0 << true << Kind::None << QStringList() << QVector<qint32>{-EACCES};
    QTest::newRow("a volume made of itself") << 0 << "254:5" << 0 << true << Kind::None << QStringList()
                                             << QVector<qint32>{-ELOOP};
}

void tst_DiskStats::chosenDisks()
{
    QFETCH(int, deviceStatus);
    QFETCH(QString, device);
    QFETCH(int, sysfsStatus);
    QFETCH(bool, physicalDisks);
    QFETCH(Kind, kind);
    QFETCH(QStringList, disks);
    QFETCH(QVector<qint32>, failures);

    const QHash<QString, QString> devices{
        {QStringLiteral("8:0"), QStringLiteral("/d/sda")},
        {QStringLiteral("8:1"), QStringLiteral("/d/sda/sda1")},
        {QStringLiteral("8:2"), QStringLiteral("/d/sda/sda2")},
        {QStringLiteral("8:18"), QStringLiteral("/d/sdb/sdb2")},
        {QStringLiteral("259:3"), QStringLiteral("/d/nvme0n1/nvme0n1p3")},
        {QStringLiteral("254:0"), QStringLiteral("/v/dm-0")},
        {QStringLiteral("9:0"), QStringLiteral("/v/md0")},
        {QStringLiteral("254:1"), QStringLiteral("/v/dm-1")},
        {QStringLiteral("254:2"), QStringLiteral("/v/dm-2")},
        {QStringLiteral("254:3"), QStringLiteral("/v/dm-3")},
        {QStringLiteral("254:4"), QStringLiteral("/v/dm-4")},
        {QStringLiteral("254:5"), QStringLiteral("/v/dm-5")},
        {QStringLiteral("254:6"), QStringLiteral("/v/dm-6")},
    };
    using Member = SysfsView::Member;
    const QHash<QString, QVector<Member>> members{
        {QStringLiteral("/v/dm-0"), {{QStringLiteral("/d/sda/sda1"), 0}, {QStringLiteral("/d/sdb/sdb2"), 0}}},
        {QStringLiteral("/v/md0"), {{QStringLiteral("/d/sdb/sdb2"), 0}, {QStringLiteral("/d/nvme0n1/nvme0n1p3"), 0}}},
        {QStringLiteral("/v/dm-1"), {{QStringLiteral("/v/md0"), 0}}},
        {QStringLiteral("/v/dm-2"), {{QStringLiteral("/d/sda/sda1"), 0}, {QString(), -ENOENT}}},
        {QStringLiteral("/v/dm-3"), {{QString(), -ENOENT}}},
        {QStringLiteral("/v/dm-5"), {{QStringLiteral("/v/dm-5"), 0}}},
        {QStringLiteral("/v/dm-6"), {{QStringLiteral("/d/sda/sda1"), 0}, {QStringLiteral("/d/sda/sda2"), 0}}},
    };

    SysfsView sysfs;
    sysfs.blockDevice = [&](quint32 major, quint32 minor, QString *folder) {
        if (sysfsStatus != 0)
            return qint32(sysfsStatus);
        *folder = devices.value(QStringLiteral("%1:%2").arg(major).arg(minor));
        return folder->isEmpty() ? qint32(-ENOENT) : 0;
    };
    sysfs.partitionOf = [](const QString &folder, QString *disk) {
        if (!folder.startsWith(QLatin1String("/d/")) || folder.count(QLatin1Char('/')) != 3)
            return false;
        *disk = folder.section(QLatin1Char('/'), 0, 2);
        return true;
    };
    sysfs.membersOf = [&](const QString &folder, QVector<Member> *found) {
        if (folder == QLatin1String("/v/dm-4"))
            return qint32(-EACCES);
        *found = members.value(folder);
        return qint32(0);
    };
    sysfs.physicalDisks = [physicalDisks] {
        return physicalDisks ? QStringList{QStringLiteral("nvme0n1"), QStringLiteral("sda"), QStringLiteral("sdb")} : QStringList();
    };

    const DiskChoice choice = chooseDisks(deviceStatus, device.section(QLatin1Char(':'), 0, 0).toUInt(),
                                          device.section(QLatin1Char(':'), 1).toUInt(), sysfs);
    QCOMPARE(choice.kind, kind);
    QCOMPARE(choice.disks, disks);
    QCOMPARE(choice.failures, failures);
}

// A made-up /sys/block: each entry gets a size, and a device link when it has hardware behind it.
static void addBlockDevice(const QString &sysBlock, const QString &name, int sectors, bool hasDevice)
{
    QDir(sysBlock).mkpath(name);
    QFile size(sysBlock + QLatin1Char('/') + name + QStringLiteral("/size"));
    QVERIFY(size.open(QIODevice::WriteOnly));
    size.write(QByteArray::number(sectors) + '\n');
    if (hasDevice)
        QVERIFY(QFile::link(sysBlock, sysBlock + QLatin1Char('/') + name + QStringLiteral("/device")));
}

// The same answers read from a /sys recorded from a machine with a partitioned SATA disk, a
// second one, an NVMe disk, a device-mapper volume over partitions of both SATA disks, an md
// mirror over the second SATA disk and the NVMe disk, a device-mapper volume on that mirror, and
// one whose second member's link leads nowhere. Each device number leads to the whole disks under
// it; a number of no block device (tmpfs, overlay) to disk 0; a /sys without its device numbers
// (not mounted) to nothing.
void tst_DiskStats::disksUnderADevice_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("mounted");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("disks");
    QTest::addColumn<QVector<qint32>>("failures");

    const QVector<qint32> none;
    QTest::newRow("a whole disk") << 8 << 0 << true << Kind::FolderDisks << QStringList{QStringLiteral("sda")} << none;
    QTest::newRow("a partition") << 8 << 1 << true << Kind::FolderDisks << QStringList{QStringLiteral("sda")} << none;
    QTest::newRow("an NVMe partition") << 259 << 3 << true << Kind::FolderDisks << QStringList{QStringLiteral("nvme0n1")} << none;
    QTest::newRow("device-mapper over two disks")
        << 254 << 0 << true << Kind::FolderDisks << QStringList{QStringLiteral("sda"), QStringLiteral("sdb")} << none;
    QTest::newRow("md mirror") << 9 << 0 << true << Kind::FolderDisks
                               << QStringList{QStringLiteral("nvme0n1"), QStringLiteral("sdb")} << none;
    QTest::newRow("device-mapper on md") << 254 << 1 << true << Kind::FolderDisks
                                         << QStringList{QStringLiteral("nvme0n1"), QStringLiteral("sdb")} << none;
    QTest::newRow("a member whose link leads nowhere")
        << 254 << 2 << true << Kind::FolderDisks << QStringList{QStringLiteral("sda")} << QVector<qint32>{-ENOENT};
    QTest::newRow("tmpfs: no block device") << 0 << 45 << true << Kind::DiskZero << QStringList{QStringLiteral("nvme0n1")}
                                            << none;
    QTest::newRow("sysfs not mounted") << 8 << 1 << false << Kind::None << QStringList() << QVector<qint32>{-ENODEV};
}

// The device folders and device numbers of the machine disksUnderADevice describes, under `sys`.
static void makeRecordedSysfs(const QString &sys)
{
    const auto folder = [&sys](const QString &path) { QVERIFY(QDir(sys).mkpath(path)); };
    const auto file = [&sys](const QString &path) {
        QFile f(sys + QLatin1Char('/') + path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    };
    const auto link = [&sys](const QString &target, const QString &at) {
        QVERIFY(QFile::link(target, sys + QLatin1Char('/') + at));  // relative, as sysfs makes them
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
    for (const char *device : {"dm-0", "md0", "dm-1", "dm-2"})
        folder(QStringLiteral("devices/virtual/block/%1/slaves").arg(QLatin1String(device)));
    link(up + pci + QStringLiteral("sda/sda1"), QStringLiteral("devices/virtual/block/dm-0/slaves/sda1"));
    link(up + pci + QStringLiteral("sdb/sdb2"), QStringLiteral("devices/virtual/block/dm-0/slaves/sdb2"));
    link(up + pci + QStringLiteral("sdb/sdb2"), QStringLiteral("devices/virtual/block/md0/slaves/sdb2"));
    link(up + nvme + QStringLiteral("nvme0n1p3"), QStringLiteral("devices/virtual/block/md0/slaves/nvme0n1p3"));
    link(QStringLiteral("../../md0"), QStringLiteral("devices/virtual/block/dm-1/slaves/md0"));
    link(up + pci + QStringLiteral("sda/sda1"), QStringLiteral("devices/virtual/block/dm-2/slaves/sda1"));
    link(up + pci + QStringLiteral("sdc/sdc1"), QStringLiteral("devices/virtual/block/dm-2/slaves/sdc1"));
    folder(QStringLiteral("dev/block"));
    const QString fromDev = QStringLiteral("../../");
    link(fromDev + pci + QStringLiteral("sda"), QStringLiteral("dev/block/8:0"));
    link(fromDev + pci + QStringLiteral("sda/sda1"), QStringLiteral("dev/block/8:1"));
    link(fromDev + nvme + QStringLiteral("nvme0n1p3"), QStringLiteral("dev/block/259:3"));
    link(fromDev + QStringLiteral("devices/virtual/block/dm-0"), QStringLiteral("dev/block/254:0"));
    link(fromDev + QStringLiteral("devices/virtual/block/md0"), QStringLiteral("dev/block/9:0"));
    link(fromDev + QStringLiteral("devices/virtual/block/dm-1"), QStringLiteral("dev/block/254:1"));
    link(fromDev + QStringLiteral("devices/virtual/block/dm-2"), QStringLiteral("dev/block/254:2"));
}

void tst_DiskStats::disksUnderADevice()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, mounted);
    QFETCH(Kind, kind);
    QFETCH(QStringList, disks);
    QFETCH(QVector<qint32>, failures);

    QTemporaryDir sys;
    for (const char *disk : {"sda", "sdb", "nvme0n1"})
        addBlockDevice(sys.filePath(QStringLiteral("block")), QLatin1String(disk), 2048, true);
    if (mounted)
        makeRecordedSysfs(sys.path());
    const DiskChoice choice = chooseDisks(0, quint32(major), quint32(minor), sysfsAt(sys.path()));
    QCOMPARE(choice.kind, kind);
    QCOMPARE(choice.disks, disks);
    QCOMPARE(choice.failures, failures);
}

void tst_DiskStats::physicalDiskOrder()
{
    QTemporaryDir sys;
    for (const char *name : {"vda", "sdb", "sda", "nvme10n1", "nvme2n1"})
        addBlockDevice(sys.path(), QLatin1String(name), 2048, true);
    addBlockDevice(sys.path(), QStringLiteral("sdc"), 0, true);           // no medium
    addBlockDevice(sys.path(), QStringLiteral("nbd0"), 2048, false);      // nothing behind it
    for (const char *name : {"loop0", "ram0", "zram0", "dm-0", "md127"})
        addBlockDevice(sys.path(), QLatin1String(name), 2048, true);

    QCOMPARE(physicalDisks(sys.path()),
             (QStringList{QStringLiteral("nvme2n1"), QStringLiteral("nvme10n1"), QStringLiteral("sda"),
                          QStringLiteral("sdb"), QStringLiteral("vda")}));
}

void tst_DiskStats::noPhysicalDisk()
{
    QTemporaryDir sys;
    addBlockDevice(sys.path(), QStringLiteral("loop0"), 2048, true);
    addBlockDevice(sys.path(), QStringLiteral("zram0"), 2048, true);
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

// The journal's statistics as /proc/fs/jbd2/<device>-8/info gives them; before its first commit
// the file has its first line only.
void tst_DiskStats::journalCommitTime()
{
    const QByteArray info = "20 transactions (20 requested), each up to 5461 blocks\n"
                            "average: \n"
                            "  0ms waiting for transaction\n"
                            "  12ms logging transaction\n"
                            "  15267us average transaction commit time\n"
                            "  3 handles per transaction\n";
    platform::JournalCommits commits;
    QVERIFY(platform::parseJournalInfo(info, &commits));
    QCOMPARE(commits.commits, quint64(20));
    QCOMPARE(commits.averageMs, 15.267);
    for (const QByteArray &bad : {QByteArray("0 transactions (0 requested), each up to 5461 blocks\n"),
                                  QByteArray("20 transactions\n  -3us average transaction commit time\n"),
                                  QByteArray("20 transactions\n  us average transaction commit time\n"),
                                  QByteArray("many transactions\n  15267us average transaction commit time\n"),
                                  QByteArray("  15267us average transaction commit time\n")})
        QVERIFY2(!platform::parseJournalInfo(bad, &commits), bad.constData());
}

// The info file is read only where it is a plain file: a FIFO in its place would block the
// read (and with it the deletion and its stop) until someone wrote to it.
void tst_DiskStats::journalInfoOnlyFromAPlainFile()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no journal statistics to read");
#else
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("info"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("20 transactions (20 requested), each up to 5461 blocks\n  15267us average transaction commit time\n");
    file.close();
    platform::JournalCommits commits;
    QVERIFY(platform::readJournalInfo(plain, &commits));
    QCOMPARE(commits.commits, quint64(20));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!platform::readJournalInfo(fifo, &commits));  // at once: a blocking open never returns
    QVERIFY(!platform::readJournalInfo(dir.filePath(QStringLiteral("missing")), &commits));
#endif
}

// The commits of one window from the kernel's running average (each new commit weighs a
// quarter): the window's own mean, not three quarters of the windows before it.
void tst_DiskStats::journalCommitsOfAWindow_data()
{
    QTest::addColumn<quint64>("commitsBefore");
    QTest::addColumn<double>("averageBefore");
    QTest::addColumn<quint64>("commitsAfter");
    QTest::addColumn<double>("averageAfter");
    QTest::addColumn<double>("meanMs");
    // 2 ms commits after 10 ms ones: the average reads 8 ms, the window's commit took 2.
    QTest::newRow("one commit") << quint64(5) << 10.0 << quint64(6) << 8.0 << 2.0;
    // Two of 2 ms: 10 * 9/16 + 2 * 7/16 = 6.5.
    QTest::newRow("two commits") << quint64(5) << 10.0 << quint64(7) << 6.5 << 2.0;
    QTest::newRow("many commits: the average is theirs") << quint64(5) << 10.0 << quint64(300) << 2.0 << 2.0;
    QTest::newRow("none ended: no data") << quint64(5) << 10.0 << quint64(5) << 10.0 << 0.0;
    QTest::newRow("the count went back: no data") << quint64(5) << 10.0 << quint64(2) << 1.0 << 0.0;
    // Whole microseconds: a commit of nearly nothing can come out just below 0.
    QTest::newRow("rounding below 0") << quint64(5) << 0.004 << quint64(6) << 0.002 << 0.001;
}

void tst_DiskStats::journalCommitsOfAWindow()
{
    QFETCH(quint64, commitsBefore);
    QFETCH(double, averageBefore);
    QFETCH(quint64, commitsAfter);
    QFETCH(double, averageAfter);
    QFETCH(double, meanMs);
    const double got = platform::commitsMeanMs({commitsBefore, averageBefore}, {commitsAfter, averageAfter});
    QVERIFY2(qAbs(got - meanMs) < 1e-9, qPrintable(QString::number(got)));
}

// An overlay is paced by the disk under its upper layer: the path of its upperdir option, for the
// mount the folder is on, with mountinfo's and overlay's escapes undone; nothing for another mount,
// another filesystem, or an overlay without an upper layer.
void tst_DiskStats::overlayUpperLayer_data()
{
    QTest::addColumn<int>("mountId");
    QTest::addColumn<QByteArray>("upper");
    QTest::newRow("the overlay") << 36 << QByteArray("/var/lib/up per/diff");
    QTest::newRow("commas and backslashes in its path") << 37 << QByteArray("/srv/a,b\\c");
    QTest::newRow("read-only, no upper layer") << 38 << QByteArray();
    QTest::newRow("not an overlay") << 25 << QByteArray();
    QTest::newRow("no such mount") << 99 << QByteArray();
    QTest::newRow("an id that is a prefix of another") << 3 << QByteArray();
}

void tst_DiskStats::overlayUpperLayer()
{
    QFETCH(int, mountId);
    QFETCH(QByteArray, upper);
    const QByteArray mountinfo =
        "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,upperdir=/not/this\n"
        "36 25 0:32 / /merged rw,relatime shared:2 - overlay overlay rw,lowerdir=/l,upperdir=/var/lib/up\\040per/diff,"
        "workdir=/var/lib/work\n"
        "37 25 0:33 / /other rw - overlay overlay rw,lowerdir=/l,upperdir=/srv/a\\,b\\\\c,workdir=/w\n"
        "38 25 0:34 / /ro ro - overlay overlay ro,lowerdir=/l1:/l2\n"
        "30 25 0:35 / /x rw - overlay overlay rw,upperdir=/not/this/either\n";
    QCOMPARE(platform::diskstats::overlayUpperDir(mountinfo, mountId), upper);
}

// A filesystem made of several devices (btrfs) is paced by the disks under all of them, each once;
// a member that cannot be followed is left out with its failure, and with none left nothing is.
void tst_DiskStats::filesystemMembers_data()
{
    using Member = SysfsView::Member;
    QTest::addColumn<QVector<Member>>("members");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("disks");
    QTest::addColumn<QVector<qint32>>("failures");
    QTest::newRow("two partitions of two disks")
        << QVector<Member>{{QStringLiteral("/d/sdb/sdb2"), 0}, {QStringLiteral("/d/sda/sda1"), 0}} << Kind::FolderDisks
        << QStringList{QStringLiteral("sda"), QStringLiteral("sdb")} << QVector<qint32>();
    QTest::newRow("two partitions of one disk")
        << QVector<Member>{{QStringLiteral("/d/sda/sda1"), 0}, {QStringLiteral("/d/sda/sda2"), 0}} << Kind::FolderDisks
        << QStringList{QStringLiteral("sda")} << QVector<qint32>();
    QTest::newRow("on a device-mapper volume")
        << QVector<Member>{{QStringLiteral("/v/dm-0"), 0}} << Kind::FolderDisks
        << QStringList{QStringLiteral("sda"), QStringLiteral("sdb")} << QVector<qint32>();
    QTest::newRow("one member cannot be followed")
        << QVector<Member>{{QString(), -ENOENT}, {QStringLiteral("/d/sda/sda1"), 0}} << Kind::FolderDisks
        << QStringList{QStringLiteral("sda")} << QVector<qint32>{-ENOENT};
    QTest::newRow("none can") << QVector<Member>{{QString(), -EACCES}} << Kind::None << QStringList() << QVector<qint32>{-EACCES};
    QTest::newRow("no member") << QVector<Member>() << Kind::None << QStringList() << QVector<qint32>();
}

void tst_DiskStats::filesystemMembers()
{
    using Member = SysfsView::Member;
    QFETCH(QVector<Member>, members);
    QFETCH(Kind, kind);
    QFETCH(QStringList, disks);
    QFETCH(QVector<qint32>, failures);
    SysfsView sysfs;
    sysfs.partitionOf = [](const QString &folder, QString *disk) {
        if (!folder.startsWith(QLatin1String("/d/")) || folder.count(QLatin1Char('/')) != 3)
            return false;
        *disk = folder.section(QLatin1Char('/'), 0, 2);
        return true;
    };
    sysfs.membersOf = [](const QString &folder, QVector<Member> *found) {
        if (folder == QLatin1String("/v/dm-0"))
            *found = {{QStringLiteral("/d/sda/sda1"), 0}, {QStringLiteral("/d/sdb/sdb2"), 0}};
        return qint32(0);
    };
    const DiskChoice choice = platform::diskstats::chooseMemberDisks(members, sysfs);
    QCOMPARE(choice.kind, kind);
    QCOMPARE(choice.disks, disks);
    QCOMPARE(choice.failures, failures);
}

QTEST_APPLESS_MAIN(tst_DiskStats)
#include "tst_diskstats.moc"
