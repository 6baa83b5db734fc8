#include "platform/logfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The run log lies in the working directory, which a run started as root from a shared folder
// does not own. Hazards closed here:
//  - a symbolic link planted at the name would make the run append to (or create) the file it
//    points at: O_NOFOLLOW;
//  - a FIFO at the name would block the open until a reader comes: O_NONBLOCK, and then only a
//    regular file is written to;
//  - a hard link to another file planted at the name: the file must have exactly one name;
//  - a file another user made there: it must be the running user's own.
bool openLogFile(const QString &fileName, QFile *file, QString *why)
{
    const QByteArray name = QFile::encodeName(fileName);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        *why = errno == ELOOP ? QStringLiteral("it is a symbolic link, which is not followed")
                              : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat status;
    QString refusal;
    if (::fstat(fd, &status) != 0)
        refusal = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(status.st_mode))
        refusal = QStringLiteral("it is not a regular file");
    else if (status.st_nlink != 1)
        refusal = QStringLiteral("it has other hard links");
    else if (status.st_uid != ::geteuid())
        refusal = QStringLiteral("it belongs to another user");
    if (!refusal.isEmpty()) {
        ::close(fd);
        *why = refusal;
        return false;
    }
    // Writes to a regular file never wait, but the flag is dropped all the same.
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    // Unbuffered: a record is written when it is handed over, and a failure says why.
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        *why = file->errorString();
        ::close(fd);
        return false;
    }
    return true;
}

QLatin1String textLineEnd()
{
    return QLatin1String("\n");
}

}  // namespace platform
