// The mount-root and own-parent decisions, from every combination of what the system may say
// (rows this machine never produces included: a statx that fails, a kernel whose statx does not
// know the mount-root attribute, a status of ".." that cannot be had), and the two system calls
// that feed them on real folders.

#include "platform/mountroot_linux.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using platform::MountFacts;

class tst_MountRoot : public QObject
{
    Q_OBJECT

private slots:
    void decision_data();
    void decision();
    void onThisSystem_data();
    void onThisSystem();
};

// Columns: what statx said, whether the two statuses could be had, how the two identities
// compare; then the two answers. A call that failed leaves values behind that say "a plain
// folder", which must never be believed.
void tst_MountRoot::decision_data()
{
    QTest::addColumn<QString>("statx");      // failed, no attribute, root, not root
    QTest::addColumn<QString>("statuses");   // both, own failed, parent failed, both failed
    QTest::addColumn<QString>("identities"); // plain (same device, another inode), other device, own parent
    QTest::addColumn<bool>("mountRoot");
    QTest::addColumn<bool>("ownParent");

    const auto row = [](const char *statx, const char *statuses, const char *identities, bool mountRoot, bool ownParent) {
        const QString name = QStringLiteral("statx %1, stat %2, %3").arg(QLatin1String(statx), QLatin1String(statuses),
                                                                          QLatin1String(identities));
        QTest::newRow(qPrintable(name)) << QString::fromLatin1(statx) << QString::fromLatin1(statuses)
                                        << QString::fromLatin1(identities) << mountRoot << ownParent;
    };

    // statx knows the attribute: it alone answers whether it is a mount root (a bind mount of a
    // folder of the same filesystem has its parent's device; the root of a chroot that is a
    // plain folder is its own parent and no mount root).
    for (const char *identities : {"plain", "other device", "own parent"}) {
        const bool ownParent = QLatin1String(identities) == QLatin1String("own parent");
        row("root", "both", identities, true, ownParent);
        row("not root", "both", identities, false, ownParent);
    }
    row("root", "both failed", "plain", true, true);
    row("not root", "both failed", "plain", false, true);

    // statx failed, or its mask does not hold the attribute (before Linux 5.8): the statuses
    // decide, and any that is missing makes it a root.
    for (const char *statx : {"failed", "no attribute"}) {
        row(statx, "both", "plain", false, false);
        row(statx, "both", "other device", true, false);
        row(statx, "both", "own parent", true, true);
        for (const char *missing : {"own failed", "parent failed", "both failed"}) {
            row(statx, missing, "plain", true, true);
            row(statx, missing, "other device", true, true);
        }
    }
}

void tst_MountRoot::decision()
{
    QFETCH(QString, statx);
    QFETCH(QString, statuses);
    QFETCH(QString, identities);
    QFETCH(bool, mountRoot);
    QFETCH(bool, ownParent);

    MountFacts facts;
    facts.statxAnswered = statx != QLatin1String("failed");
    // A failed statx leaves a buffer that reads "known, not a root".
    facts.attributeKnown = statx != QLatin1String("no attribute");
    facts.attributeSet = statx == QLatin1String("root");
    facts.ownStatted = statuses == QLatin1String("both") || statuses == QLatin1String("parent failed");
    facts.parentStatted = statuses == QLatin1String("both") || statuses == QLatin1String("own failed");
    facts.ownDevice = 2049;
    facts.ownInode = 131;
    facts.parentDevice = identities == QLatin1String("other device") ? 2050 : 2049;
    facts.parentInode = identities == QLatin1String("own parent") ? 131 : 2;

    QCOMPARE(platform::mountRootFrom(facts), mountRoot);
    QCOMPARE(platform::ownParentFrom(facts), ownParent);
}

// The system calls hand the decisions what the system says: "/" is both, a mount point is a
// root but not its own parent, a folder of the temporary folder is neither.
void tst_MountRoot::onThisSystem_data()
{
    QTest::addColumn<QString>("path");  // TEMP stands for a folder made inside a temporary folder
    QTest::addColumn<bool>("mountRoot");
    QTest::addColumn<bool>("ownParent");

    QTest::newRow("/") << QStringLiteral("/") << true << true;
    QTest::newRow("/proc") << QStringLiteral("/proc") << true << false;
    QTest::newRow("a plain folder") << QStringLiteral("TEMP") << false << false;
}

void tst_MountRoot::onThisSystem()
{
    QFETCH(QString, path);
    QFETCH(bool, mountRoot);
    QFETCH(bool, ownParent);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString folder = temporary.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    path.replace(QStringLiteral("TEMP"), folder);
    if (path == QLatin1String("/proc") && QStorageInfo(path).rootPath() != path)
        QSKIP("/proc is not mounted here");

    for (const int flags : {O_PATH | O_DIRECTORY, O_RDONLY | O_DIRECTORY}) {
        const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
        QVERIFY2(fd >= 0, qPrintable(path));
        const bool root = platform::isMountRoot(fd);
        const bool top = platform::isOwnParent(fd);
        ::close(fd);
        QCOMPARE(root, mountRoot);
        QCOMPARE(top, ownParent);
    }
    // A descriptor that is no folder's cannot be asked: it is taken for a root and the top.
    QVERIFY(platform::isMountRoot(-1));
    QVERIFY(platform::isOwnParent(-1));
}

QTEST_APPLESS_MAIN(tst_MountRoot)
#include "tst_mountroot.moc"
