#include "app/runlog.h"

#include "platform/logfile.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QTextStream>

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
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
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
    QTextStream out(&file);
    out << "[" << timestampText() << "]" << oneLine(text) << "\n";
    out.flush();
    const bool streamed = out.status() == QTextStream::Ok;
    // Closing writes out what the file still buffers; a full disk shows here, not before.
    file.close();
    if (!streamed || file.error() != QFileDevice::NoError)
        qDebug() << "无法打开文件进行写入：" << file.errorString();
}
