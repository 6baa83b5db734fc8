// The built kestrin against a user who can write inside the folder it removes: while it runs, an
// attacker thread keeps moving sub-folders aside and putting symbolic links to an outside folder
// in their place. Outside sit files with the very names kestrin deletes (listed and hidden), so a
// deletion that followed a link anywhere, per file or in the final removal, would take one.
//
// Runs rounds for KESTRIN_RACE_SECONDS seconds (3 by default; 30 for a long soak).

#include "endtoend.h"

#include <atomic>
#include <thread>

#include <unistd.h>

using namespace endtoend;

namespace {

const int kFolders = 8;
const int kFilesPerFolder = 150;

QByteArray local(const QString &path)
{
    return QFile::encodeName(path);
}

// Moves each folder aside, links the outside folder in its place, then puts it back; over and
// over, on whichever of the candidate work folders exists, until told to stop.
void attack(const QStringList &workFolders, const QString &outside, const std::atomic<bool> &stop,
            std::atomic<long> *swaps)
{
    const QByteArray target = local(outside);
    while (!stop.load()) {
        for (const QString &work : workFolders) {
            for (int i = 0; i < kFolders && !stop.load(); ++i) {
                const QByteArray folder = local(work + QStringLiteral("/d%1").arg(i));
                const QByteArray aside = folder + ".aside";
                if (::rename(folder.constData(), aside.constData()) != 0)
                    continue;
                if (::symlink(target.constData(), folder.constData()) == 0) {
                    ++*swaps;
                    std::this_thread::yield();
                    ::unlink(folder.constData());
                }
                ::rename(aside.constData(), folder.constData());
            }
        }
    }
}

}  // namespace

class tst_Race : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void linksSwappedInDuringTheRun();

private:
    QStringList leftBehind;  // folders the runs moved to the drive root, cleared up even on failure
};

void tst_Race::cleanup()
{
    for (const QString &path : qAsConst(leftBehind))
        QDir(path).removeRecursively();
    leftBehind.clear();
}

void tst_Race::linksSwappedInDuringTheRun()
{
    const double seconds = qEnvironmentVariable("KESTRIN_RACE_SECONDS", QStringLiteral("3")).toDouble();
    QElapsedTimer clock;
    clock.start();
    long totalSwaps = 0;
    int rounds = 0;
    while (rounds == 0 || clock.elapsed() < seconds * 1000) {
        ++rounds;
        QTemporaryDir home(scratchmount::tempTemplate(QStringLiteral("tst_race")));
        QTemporaryDir outside(scratchmount::tempTemplate(QStringLiteral("tst_race-outside")));
        QVERIFY(home.isValid() && outside.isValid());
        QStringList names;
        for (int j = 0; j < kFilesPerFolder; ++j)
            names << QStringLiteral("f%1").arg(j) << QStringLiteral(".h%1").arg(j);
        for (const QString &name : qAsConst(names))
            makeFile(outside.filePath(name), "outside");

        const QString target = home.filePath(QStringLiteral("cache/kestrin-race-%1-%2")
                                                 .arg(QCoreApplication::applicationPid()).arg(rounds));
        for (int i = 0; i < kFolders; ++i)
            for (const QString &name : qAsConst(names))
                makeFile(target + QStringLiteral("/d%1/").arg(i) + name);
        QString driveRoot = QStorageInfo(home.path()).rootPath();
        if (!driveRoot.endsWith(QLatin1Char('/')))
            driveRoot += QLatin1Char('/');
        const QString relocated = driveRoot + QFileInfo(target).fileName();
        leftBehind << relocated;

        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        std::thread attacker(attack, QStringList{target, relocated}, outside.path(), std::cref(stop), &swaps);
        QProcess run;
        run.setWorkingDirectory(home.path());
        run.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        run.setStandardErrorFile(QProcess::nullDevice());
        run.start(QStringLiteral(KESTRIN_BINARY), {target});
        const bool finished = run.waitForFinished(300000);
        stop = true;
        attacker.join();
        totalSwaps += swaps;
        QVERIFY(finished);
        // Links the attacker makes after the final removal passed them stay, and say so.
        QVERIFY2(run.exitCode() == 0 || run.exitCode() == 1, qPrintable(QString::number(run.exitCode())));

        int intact = 0;
        for (const QString &name : qAsConst(names))
            intact += fileContent(outside.filePath(name)) == QLatin1String("outside") ? 1 : 0;
        QVERIFY2(intact == names.size(), qPrintable(QStringLiteral("round %1: %2 of %3 outside files lost")
                                                         .arg(rounds).arg(names.size() - intact).arg(names.size())));
    }
    qInfo("%d rounds, %ld swaps in %.1f s; nothing outside lost", rounds, totalSwaps, clock.elapsed() / 1000.0);
    QVERIFY2(totalSwaps > 0, "the attacker never got a swap in");
}

QTEST_GUILESS_MAIN(tst_Race)
#include "tst_race.moc"
