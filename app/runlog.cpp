#include "app/runlog.h"

#include "platform/logfile.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>

QString timestampText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd hh:mm:ss"));
}

namespace {

// A record is one line: a control character in the text (a folder name may hold a line end) is
// written as \xHH, so that no name can end a record early or forge one.
QString oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // C0 controls and DEL, and the line ends other readers know: NEL, LS and PS.
        if (u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029)
            line += u < 0x100 ? QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'))
                              : QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

}  // namespace

void writeLog(const QString &fileName, const QString &text)
{
    QFile file;
    QString why;
    if (!platform::openLogFile(fileName, &file, &why)) {
        qDebug() << "无法打开文件进行写入：" << why;
        return;
    }
    // The record goes out in one write, in the local encoding, with the line end a text file has
    // here; one that does not go out whole is taken back, so that a full disk never leaves half a
    // record for the next one to be glued to.
    QString record = QLatin1Char('[') + timestampText() + QLatin1Char(']') + oneLine(text);
#ifdef Q_OS_WIN
    record += QLatin1String("\r\n");
#else
    record += QLatin1Char('\n');
#endif
    const QByteArray bytes = record.toLocal8Bit();
    const qint64 before = file.size();
    file.setTextModeEnabled(false);
    errno = 0;
    qint64 done = 0;
    while (done < bytes.size()) {  // a short write is tried again, to learn why it stopped
        const qint64 now = file.write(bytes.constData() + done, bytes.size() - done);
        if (now <= 0)
            break;
        done += now;
    }
    const int writeError = errno;
    const bool written = done == bytes.size() && file.flush();
    if (!written) {
        // Qt has no text for a write that the system cut short; the system's code has.
        const QString reason = writeError ? QString::fromLocal8Bit(std::strerror(writeError)) : file.errorString();
        file.resize(before);
        qDebug() << "无法打开文件进行写入：" << reason;
    }
    file.close();
}
