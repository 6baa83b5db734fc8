#include "app/runlog.h"

#include "deletion/keptwords.h"
#include "platform/escapedtext.h"
#include "platform/logfile.h"
#include "platform/nativestring.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>

QString timestampText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd hh:mm:ss"));
}

void writeLog(const QString &fileName, const QString &text)
{
    QFile file;
    QString why;
    if (!platform::openLogFile(fileName, &file, &why)) {
        qDebug() << kept::kLogUnwritable << why;
        return;
    }
    // A record is one line: a control character in the text (a folder name may hold a line end)
    // is written as \xHH, a line separator or a mark that turns text around as \uHHHH, so that
    // no name can end a record early, forge one, or make one read other than it is.
    QString record = QLatin1Char('[') + timestampText() + QLatin1Char(']') + platform::escapedText(text);
    // The record goes out in one write, in the local encoding, with the line end a text file has
    // here; one that does not go out whole is taken back, so that a full disk never leaves half a
    // record for the next one to be glued to.
    record += platform::textLineEnd();
    // Never a look-alike for a character the local encoding lacks (Windows would write
    // "E:\photos" for a name of fullwidth letters): it is escaped as a control character is.
    const QByteArray bytes = platform::localText(record);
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
        qDebug() << kept::kLogUnwritable << reason;
    }
    file.close();
}
