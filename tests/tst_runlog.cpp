#include "app/runlog.h"
#include "messagelog.h"

#include <QtTest>
#include <QTextCodec>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <ctime>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

class tst_RunLog : public QObject
{
    Q_OBJECT

private slots:
    void timestampFormat();
    void timestampIsLocalTime();
    void appendsRecords();
    void localEncoding();
    void noLookAlikes_data();
    void noLookAlikes();
    void oneLinePerRecord();
    void outsideTextEscaped_data();
    void outsideTextEscaped();
    void openFailure();
    void refusedFiles_data();
    void refusedFiles();
};

static const QString kRecordPattern = QStringLiteral("^\\[\\d{8} \\d\\d:\\d\\d:\\d\\d\\]");
#ifdef Q_OS_WIN
static const QByteArray kLineEnd = "\r\n";  // a text file's line end where the program runs
#else
static const QByteArray kLineEnd = "\n";
#endif

void tst_RunLog::timestampFormat()
{
    const QString text = timestampText();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8} \\d\\d:\\d\\d:\\d\\d$")).match(text).hasMatch(),
             qPrintable(text));
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyyMMdd hh:mm:ss"));
    QVERIFY(parsed.isValid());
    QVERIFY(qAbs(parsed.secsTo(QDateTime::currentDateTime())) < 60);
}

// Local time, not UTC: in a zone eleven hours off UTC the two cannot be taken for each other.
void tst_RunLog::timestampIsLocalTime()
{
#ifdef Q_OS_WIN
    QSKIP("the zone is set through TZ here only on Linux");
#else
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "XST-11");
    ::tzset();
    const QDateTime shown = QDateTime::fromString(timestampText(), QStringLiteral("yyyyMMdd hh:mm:ss"));
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    ::tzset();
    QDateTime asUtc = shown;
    asUtc.setTimeSpec(Qt::UTC);
    QVERIFY2(qAbs(asUtc.secsTo(utc) + 11 * 3600) < 60, qPrintable(shown.toString()));
#endif
}

void tst_RunLog::appendsRecords()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrin.log"));
    {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier content" + kLineEnd);
    }

    MessageLog log;
    writeLog(path, QStringLiteral("Start Vostrel folder:/data/cache/photos"));
    writeLog(path, QString());
    writeLog(path, QStringLiteral("Deletion 250 complete"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    QCOMPARE(bytes.count(kLineEnd), 4);
    const QList<QByteArray> lines = bytes.replace(kLineEnd, "\n").split('\n');
    QCOMPARE(lines.size(), 5);  // four lines and what follows the last line end
    QCOMPARE(lines.at(0), QByteArray("earlier content"));
    QVERIFY(QRegularExpression(kRecordPattern + QStringLiteral("Start Vostrel folder:/data/cache/photos$"))
                .match(QString::fromLatin1(lines.at(1))).hasMatch());
    QVERIFY(QRegularExpression(kRecordPattern + QStringLiteral("$")).match(QString::fromLatin1(lines.at(2))).hasMatch());
    QVERIFY(QRegularExpression(kRecordPattern + QStringLiteral("Deletion 250 complete$"))
                .match(QString::fromLatin1(lines.at(3))).hasMatch());
    QVERIFY(lines.at(4).isEmpty());
    QVERIFY(log.debug().isEmpty());
}

void tst_RunLog::localEncoding()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("created.log"));
    const QString text = QStringLiteral("Start Vostrel folder:/data/caf\u00e9/\u00fcber");
    writeLog(path, text);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY(written.endsWith(QTextCodec::codecForLocale()->fromUnicode(text) + kLineEnd));
}

// Windows writes the log in the ANSI code page, whose conversion puts a look-alike in for a
// character it lacks: "E:\\ｐｈｏｔｏｓ" would read E:\\photos, "zdjęcia" zdjecia, other folders that
// may exist. Such a character is escaped as a control character is; one the code page holds
// stays as it is, and so does a real '?'. (The rows are for code page 1252, wine's and western
// Windows'.)
void tst_RunLog::noLookAlikes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("fullwidth letters") << QStringLiteral("E:\\\uff50\uff48\uff4f\uff54\uff4f\uff53")
                                       << QByteArray("E:\\\\uff50\\uff48\\uff4f\\uff54\\uff4f\\uff53");
    QTest::newRow("a letter with a hook") << QStringLiteral("E:\\zdj\u0119cia") << QByteArray("E:\\zdj\\u0119cia");
    QTest::newRow("a letter the code page has") << QStringLiteral("E:\\caf\u00e9") << QByteArray("E:\\caf\xe9");
    QTest::newRow("a question mark") << QStringLiteral("E:\\what?") << QByteArray("E:\\what?");
    QTest::newRow("beyond the first plane") << QStringLiteral("E:\\\U0001F600") << QByteArray("E:\\\\ud83d\\ude00");
    QTest::newRow("a lone surrogate") << QStringLiteral("E:\\a") + QChar(0xd800) << QByteArray("E:\\a\\ud800");
    QTest::newRow("one escape for both") << QStringLiteral("\u0119\n\u202e") << QByteArray("\\u0119\\x0a\\u202e");
}

void tst_RunLog::noLookAlikes()
{
#ifndef Q_OS_WIN
    QSKIP("Linux writes the log in the locale's encoding, with no look-alikes");
#else
    if (GetACP() != 1252)
        QSKIP("the rows are for code page 1252");
    QFETCH(QString, text);
    QFETCH(QByteArray, written);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrin.log"));
    writeLog(path, QStringLiteral("Start Vostrel folder:") + text);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(bytes.endsWith("]Start Vostrel folder:" + written + kLineEnd), bytes.constData());
#endif
}

// A folder name may hold a line end: it must neither end the record nor forge another one.
void tst_RunLog::oneLinePerRecord()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrin.log"));
    writeLog(path, QStringLiteral("Start Vostrel folder:/data/x\n[20261216 00:00:00]Deletion 0 complete\tand\r"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 2);  // one record, then nothing after its line end
    QVERIFY2(lines.at(0).endsWith("]Start Vostrel folder:/data/x\\x0a[20261216 00:00:00]Deletion 0 complete\\x09and\\x0d"
                                  + kLineEnd.left(kLineEnd.size() - 1)),
             lines.at(0).constData());
}

// A name may also hold what a terminal or a reader acts on instead of showing: a C1 control
// (U+009B starts a terminal command, as ESC [ does), a mark that shows what follows backwards, a
// line separator. The record holds them escaped, and nothing of them as such.
void tst_RunLog::outsideTextEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("C1: CSI, NEL") << QStringLiteral("Start Vostrel folder:/data/\u009b2J\u0085x")
                                  << QByteArray("Start Vostrel folder:/data/\\u009b2J\\u0085x");
    QTest::newRow("right-to-left override") << QStringLiteral("Start Vostrel folder:/data/invoice\u202egpj.exe")
                                            << QByteArray("Start Vostrel folder:/data/invoice\\u202egpj.exe");
    QTest::newRow("isolates and marks") << QStringLiteral("x\u2066\u2069\u200e\u200f\u061cy")
                                        << QByteArray("x\\u2066\\u2069\\u200e\\u200f\\u061cy");
    QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028[20261216 00:00:00]b\u2029")
                                                   << QByteArray("a\\u2028[20261216 00:00:00]b\\u2029");
    QTest::newRow("DEL and ESC") << QStringLiteral("a\x7f\x1b[2Jb") << QByteArray("a\\x7f\\x1b[2Jb");
}

void tst_RunLog::outsideTextEscaped()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, written);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrin.log"));
    writeLog(path, text);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray record = file.readAll();
    QVERIFY2(record.endsWith("]" + written + kLineEnd) && record.count('\n') == 1, record.constData());
}

void tst_RunLog::openFailure()
{
    QTemporaryDir dir;
    // A folder where the file should be cannot be opened for writing, even by root.
    const QString path = dir.filePath(QStringLiteral("kestrin.log"));
    QVERIFY(QDir().mkdir(path));

    MessageLog log;
    writeLog(path, QStringLiteral("Total files to delete:3"));
    writeLog(path, QStringLiteral("Deletion 3 complete"));

    const QStringList messages = log.debug();
    QCOMPARE(messages.size(), 2);  // one per record
    QVERIFY2(messages.at(0).startsWith(QStringLiteral("无法打开文件进行写入： \"")), qPrintable(messages.at(0)));
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(QDir(path).isEmpty());
}

// What stands at the log's name decides whether it is written to: a root run started in a
// folder another user can write to must not append to, create or wait on what that user planted.
// A full disk under a plain file is the end-to-end test's.
void tst_RunLog::refusedFiles_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link to a file elsewhere") << "link" << "it is a symbolic link, which is not followed";
    QTest::newRow("link to a missing file") << "dangling" << "it is a symbolic link, which is not followed";
    QTest::newRow("pipe, with no reader") << "fifo" << "No such device or address";
    QTest::newRow("pipe, with a reader") << "fifo-read" << "it is not a regular file";
    QTest::newRow("hard link to a file elsewhere") << "hardlink" << "it has other hard links";
    QTest::newRow("device") << "device" << "it is not a regular file";
    QTest::newRow("another user's file") << "foreign" << "it belongs to another user";
}

static QString fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void tst_RunLog::refusedFiles()
{
#ifdef Q_OS_WIN
    QSKIP("the wine end-to-end test covers the log file on Windows");
#else
    QFETCH(QString, planted);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrin.log"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    QFile other(elsewhere);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("someone else's\n");
    other.close();
    const QByteArray name = QFile::encodeName(path);
    int reader = -1;
    if (planted == QLatin1String("link"))
        QVERIFY(QFile::link(elsewhere, path));
    else if (planted == QLatin1String("dangling"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("made-by-the-run")), path));
    else if (planted.startsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(name.constData(), 0666), 0);
        if (planted == QLatin1String("fifo-read"))
            QVERIFY((reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK)) >= 0);
    } else if (planted == QLatin1String("hardlink"))
        QCOMPARE(::link(QFile::encodeName(elsewhere).constData(), name.constData()), 0);
    else if (planted == QLatin1String("device")) {
        if (::geteuid() != 0)
            QSKIP("making a device needs root");
        QCOMPARE(::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 7)), 0);  // /dev/full
    } else if (planted == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
    }

    MessageLog log;
    writeLog(path, QStringLiteral("Total files to delete:3"));
    if (reader >= 0)
        ::close(reader);
    QCOMPARE(log.debug(), QStringList{QStringLiteral("无法打开文件进行写入： \"%1\"").arg(reason)});
    QCOMPARE(fileContent(elsewhere), QStringLiteral("someone else's\n"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("made-by-the-run"))));
    if (planted == QLatin1String("foreign"))
        QCOMPARE(QFileInfo(path).size(), 0);
#endif
}

QTEST_APPLESS_MAIN(tst_RunLog)
#include "tst_runlog.moc"
