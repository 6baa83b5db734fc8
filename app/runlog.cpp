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

void writeLog(const QString &fileName, const QString &text)
{
    QFile file;
    QString why;
    if (!platform::openLogFile(fileName, &file, &why)) {
        qDebug() << "无法打开文件进行写入：" << why;
        return;
    }
    QTextStream out(&file);
    out << "[" << timestampText() << "]" << text << "\n";
    out.flush();
    const bool streamed = out.status() == QTextStream::Ok;
    // Closing writes out what the file still buffers; a full disk shows here, not before.
    file.close();
    if (!streamed || file.error() != QFileDevice::NoError)
        qDebug() << "无法打开文件进行写入：" << file.errorString();
}
