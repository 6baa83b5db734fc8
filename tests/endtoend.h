#ifndef KESTRIN_TESTS_ENDTOEND_H
#define KESTRIN_TESTS_ENDTOEND_H

// What the end-to-end tests share: the outcome of one run of the built program, and helpers to
// plant files and to match the console lines and run log records a user sees.

#include "scratchmount.h"

#include <QtTest>

#include <signal.h>

namespace endtoend {

const QString kTimestamp = QStringLiteral("\\d{8} \\d\\d:\\d\\d:\\d\\d");

// The exit status of a run refused before anything was touched: -1 as a process exit status, and
// as wine hands a Windows exit code back.
const int kExitFailure = 255;

struct RunResult {
    int exitCode = -100;
    QStringList lines;  // the console, one message a line, without its progress and summary lines
    QStringList summary;  // the closing summary's lines, and the progress lines before them
    QStringList log;    // kestrin.log in the working directory, one record a line
    QByteArray rawLog;  // the same file as bytes, line ends and all
    bool logExists = false;
};

// A fresh working directory for the runs, with an empty cache/ folder in it, inside the test's
// scratch mount where it has one (tests/scratchmount.h); `*driveRoot` is the mount point that
// holds it, with a '/' at the end: where a run as root moves the folders it is given.
inline void makeHome(QScopedPointer<QTemporaryDir> *home, QString *driveRoot)
{
    home->reset(new QTemporaryDir(scratchmount::tempTemplate(QCoreApplication::applicationName())));
    QVERIFY((*home)->isValid());
    QVERIFY(QDir((*home)->path()).mkpath(QStringLiteral("cache")));
    *driveRoot = QStorageInfo((*home)->path()).rootPath();
    if (!driveRoot->endsWith(QLatin1Char('/')))
        *driveRoot += QLatin1Char('/');
}

// The files below `folder`, at any depth, hidden ones too.
inline int filesBelow(const QString &folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// Splits console or log text into lines, dropping the carriage returns of Windows line ends.
inline QStringList linesOf(const QByteArray &bytes)
{
    QString text = QString::fromLocal8Bit(bytes);
    text.remove(QLatin1Char('\r'));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The console's lines, with the progress lines and the closing summary taken out into
// `summary` (when given): what a run says of each file and step stays in order without them.
inline QStringList consoleLinesOf(const QByteArray &bytes, QStringList *summary = nullptr)
{
    QStringList lines;
    for (const QString &line : linesOf(bytes)) {
        if (line.startsWith(QLatin1String("Summary: ")) || line.startsWith(QLatin1String("Progress: "))) {
            if (summary)
                summary->append(line);
        } else {
            lines.append(line);
        }
    }
    return lines;
}

inline void readLog(const QString &folder, RunResult *result)
{
    QFile file(QDir(folder).filePath(QStringLiteral("kestrin.log")));
    result->logExists = file.open(QIODevice::ReadOnly);
    result->rawLog = result->logExists ? file.readAll() : QByteArray();
    result->log = linesOf(result->rawLog);
}

inline void makeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

inline QString fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

inline QRegularExpression exactly(const QString &pattern)
{
    return QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'));
}

// A path as Qt's debug stream prints it (backslashes doubled), and the same as a pattern.
inline QString inQuotes(QString text)
{
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

inline QString quoted(const QString &text)
{
    return QRegularExpression::escape(inQuotes(text));
}

// The three records of a run that got as far as its end, and a fourth when something stayed.
inline void verifyRecords(const QStringList &log, const QString &target, int count, bool somethingStayed = false)
{
    QCOMPARE(log.size(), somethingStayed ? 4 : 3);
    if (somethingStayed)
        QVERIFY2(exactly(QStringLiteral("\\[") + kTimestamp + QStringLiteral("\\]Not removed: (1 entry|[\\d,]+ entries) of .+ stayed"))
                     .match(log.at(3)).hasMatch(), qPrintable(log.at(3)));
    const QString stamp = QStringLiteral("\\[") + kTimestamp + QStringLiteral("\\]");
    QVERIFY2(exactly(stamp + QStringLiteral("Start Vostrel folder:") + QRegularExpression::escape(target))
                 .match(log.at(0)).hasMatch(), qPrintable(log.at(0)));
    QVERIFY2(exactly(stamp + QStringLiteral("Total files to delete:%1").arg(count)).match(log.at(1)).hasMatch(),
             qPrintable(log.at(1)));
    QVERIFY2(exactly(stamp + QStringLiteral("Deletion %1 complete").arg(count)).match(log.at(2)).hasMatch(),
             qPrintable(log.at(2)));
}

// Checks the batch part of a completed run's console, lines [first, last): a "Disk usage:" reading
// before each batch of at most 100 deletions. Returns the deleted paths and the readings.
inline void readBatches(const QStringList &lines, int first, int last, QStringList *deletedPaths,
                        QStringList *readings)
{
    const QRegularExpression usage = exactly(QStringLiteral("Disk usage: ([0-9.e+-]+) %"));
    const QRegularExpression deleted = exactly(QStringLiteral("\\[Deleted\\]: \"(.*)\"   \\d+  ms"));
    int inBatch = 0;
    for (int i = first; i < last; ++i) {
        const QString &line = lines.at(i);
        const QRegularExpressionMatch reading = usage.match(line);
        if (reading.hasMatch()) {
            QVERIFY2(readings->isEmpty() || inBatch > 0, "a batch without deletions");
            readings->append(reading.captured(1));
            inBatch = 0;
            continue;
        }
        const QRegularExpressionMatch match = deleted.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QVERIFY2(!readings->isEmpty() && ++inBatch <= 100, "more than 100 deletions between two readings");
        deletedPaths->append(match.captured(1).replace(QStringLiteral("\\\\"), QStringLiteral("\\")));
    }
}

const QString kAlreadyRunning = QStringLiteral("Another instance of kestrin.exe is already running. Exiting.");

// Starts `process`, set up by the caller, and freezes it with SIGSTOP once it has printed its
// total (or `marker`): it then holds the guard and has started on its files, whatever this
// machine's speed.
inline void startAndHoldAfterTotal(QProcess *process, const char *marker = "Total files to delete")
{
    process->setReadChannel(QProcess::StandardError);
    process->start();
    QVERIFY(process->waitForStarted());
    QByteArray seen;
    while (!seen.contains(marker) && process->waitForReadyRead(120000))
        seen += process->readAllStandardError();
    QVERIFY2(seen.contains(marker), seen.constData());
    QCOMPARE(::kill(pid_t(process->processId()), SIGSTOP), 0);
    QVERIFY2(process->state() == QProcess::Running, "the first run ended before it could be held");
}

// A run refused before anything was touched: its exit status, `warning` alone on the console,
// and no run log.
inline void verifyRefused(const RunResult &result, const QString &warning)
{
    QCOMPARE(result.exitCode, kExitFailure);
    QCOMPARE(result.lines.join(QLatin1Char('\n')), warning);
    QVERIFY(!result.logExists);
}

// A run started while another holds the guard: exit 0, its message, and its one record.
inline void verifyTurnedAway(const RunResult &refused)
{
    QCOMPARE(refused.exitCode, 0);
    QCOMPARE(refused.lines.value(0), kAlreadyRunning);
    // Where the system can tell, a second line says who holds the guard.
    QVERIFY2(refused.lines.size() == 1 || (refused.lines.size() == 2 && refused.lines.at(1).startsWith(QStringLiteral("It is held by pid "))),
             qPrintable(refused.lines.join(QLatin1Char('\n'))));
    QCOMPARE(refused.log.filter(QStringLiteral("Another instance")).size(), 1);
    QVERIFY(exactly(QStringLiteral("\\[") + kTimestamp + QStringLiteral("\\]") + QRegularExpression::escape(kAlreadyRunning))
                .match(refused.log.last()).hasMatch());
}

// Waits for a started run of the program and collects what it left.
inline RunResult finishRun(QProcess *process, const QString &workingDirectory)
{
    RunResult result;
    if (!process->waitForStarted() || !process->waitForFinished(300000))
        return result;
    result.exitCode = process->exitCode();
    result.lines = consoleLinesOf(process->readAllStandardError(), &result.summary);
    readLog(workingDirectory, &result);
    return result;
}

// The reasons a refused argument is given, and a row of (arguments, warning) for one.
const char kIsLink[] = "is a symbolic link or junction; name the folder itself, not a link to it.";
const char kIsDotName[] = "does not end in a folder's own name (\".\" and \"..\" mean the working directory or a "
                          "folder above it); name the folder itself.";
const char kIsNotAFolder[] = "is not a folder; kestrin removes folders only.";
const char kIsDriveRoot[] = "is the root of a drive; name a folder below it.";

inline void addRefusal(const char *name, const QString &argument, const char *reason)
{
    QTest::newRow(name) << QStringList{argument} << QStringLiteral("Refused: %1 %2").arg(inQuotes(argument), QLatin1String(reason));
}

// The refusals both platforms share, as rows of (arguments, warning).
inline void addSharedRefusals()
{
    QTest::newRow("no argument") << QStringList() << QStringLiteral("Usage: tamblor <directoryPath>");
    QTest::newRow("empty path") << QStringList{QString()}
                                << QStringLiteral("Refused: \"\" is empty, which would mean the current working "
                                                  "directory; name the folder to remove.");
    const QString usage = QStringLiteral("\nUsage: kestrin [--quiet] [--dry-run] [--pace=table|adaptive] [--] <directoryPath>   (kestrin --help says more)");
    QTest::newRow("-rf before the folder") << QStringList{QStringLiteral("-rf"), QStringLiteral("cache")}
                                           << QStringLiteral("Refused: unknown option \"-rf\"") + usage;
    QTest::newRow("-v after the folder") << QStringList{QStringLiteral("cache"), QStringLiteral("-v")}
                                         << QStringLiteral("Refused: unknown option \"-v\"") + usage;
    QTest::newRow("--force") << QStringList{QStringLiteral("--force"), QStringLiteral("cache")}
                             << QStringLiteral("Refused: unknown option \"--force\"") + usage;
    QTest::newRow("an unquoted path with a space") << QStringList{QStringLiteral("cache/my"), QStringLiteral("sub")}
                                                   << QStringLiteral("Refused: kestrin removes one folder; quote a path that has spaces.");
}

}  // namespace endtoend

#endif
