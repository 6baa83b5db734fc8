#include "platform/journalmeter.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

JournalMeter::JournalMeter(FolderHandle folder)
{
    struct stat status;
    if (folder == kNoFolder || ::fstat(int(folder), &status) != 0)
        return;
    // The block device's kernel name (sda1, dm-0, nvme0n1p2, loop1): the last part of its sysfs
    // folder. tmpfs, overlay, btrfs and NFS have no such device, and no journal here.
    const QString link = QStringLiteral("/sys/dev/block/%1:%2").arg(major(status.st_dev)).arg(minor(status.st_dev));
    const QString device = QFileInfo(QFileInfo(link).symLinkTarget()).fileName();
    if (device.isEmpty())
        return;
    // ext4 keeps its journal in inode 8; a journal on a device of its own has other statistics,
    // not read here.
    const QString path = QStringLiteral("/proc/fs/jbd2/%1-8/info").arg(device);
    if (!QFileInfo::exists(path))
        return;
    infoPath = path;
    journalName = QStringLiteral("commit time of the journal of %1").arg(device);
}

bool readJournalInfo(const QString &path, JournalCommits *commits)
{
    // Opened without waiting (a FIFO's open waits for a writer), and read only as a plain file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    QByteArray info(4096, '\0');
    ssize_t got = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        got = ::read(fd, info.data(), size_t(info.size()));
    ::close(fd);
    if (got < 0)
        return false;
    info.truncate(int(got));
    return parseJournalInfo(info, commits);
}

bool JournalMeter::read(JournalCommits *commits) const
{
    return !infoPath.isEmpty() && readJournalInfo(infoPath, commits);
}

}  // namespace platform
