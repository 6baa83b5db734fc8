#include "app/runlog.h"
#include "messagelog.h"

#include <QtTest>
#include <QTextCodec>

class tst_RunLog : public QObject
{
    Q_OBJECT

private slots:
    void timestampFormat();
    void appendsRecords();
    void localEncoding();
    void openFailure();
    void writeFailure();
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
    QVERIFY(qAbs(parsed.secsTo(QDateTime::currentDateTime())) < 60);  // local time, not UTC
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

// A full disk takes the open but not the record: the same message as a failed open, per record.
void tst_RunLog::writeFailure()
{
#ifdef Q_OS_WIN
    QSKIP("no always-full device to write to here");
#else
    MessageLog log;
    writeLog(QStringLiteral("/dev/full"), QStringLiteral("Total files to delete:3"));
    writeLog(QStringLiteral("/dev/full"), QStringLiteral("Deletion 3 complete"));
    const QStringList messages = log.debug();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0), QStringLiteral("无法打开文件进行写入： \"No space left on device\""));
#endif
}

QTEST_APPLESS_MAIN(tst_RunLog)
#include "tst_runlog.moc"
