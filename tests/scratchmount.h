#ifndef KESTRIN_TESTS_SCRATCHMOUNT_H
#define KESTRIN_TESTS_SCRATCHMOUNT_H

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#ifndef Q_OS_WIN
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Where a test makes the folders it hands to kestrin. As root, kestrin moves a folder to the root
// of the mount that holds it: for the tests that is a mount the test process made itself, never
// "/", /tmp or /dev/shm. Once per process, as root on Linux, a fresh temporary folder is bound
// onto itself in a mount namespace of the process's own (it goes when the process ends; every
// program the test starts, kestrin too, sees it); the folders below it are moved to it, and to
// nothing above. Where that cannot be done (not root, or Windows) the plain temporary folder is
// used: a user may not write at the root of its mount, and the moves fail where they are tried.
namespace scratchmount {

#ifndef Q_OS_WIN
// The folder and its mount; the mount goes first when the process ends, then the folder.
struct Scratch {
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/kestrin-scratch-XXXXXX")};
    bool mounted = false;
    ~Scratch()
    {
        if (mounted)
            ::umount2(QFile::encodeName(folder.path()).constData(), MNT_DETACH);
    }
};
#endif

// The scratch mount's folder (with no trailing '/'), or an empty string when there is none.
inline QString mountPoint()
{
#ifdef Q_OS_WIN
    return QString();
#else
    static Scratch scratch;
    static const bool ready = [] {
        if (::geteuid() != 0 || !scratch.folder.isValid() || ::unshare(CLONE_NEWNS) != 0)
            return false;
        const QByteArray path = QFile::encodeName(scratch.folder.path());
        // Passable by anyone, as "/" is: some runs are made as another user.
        ::chmod(path.constData(), 0755);
        // Private, so that nothing mounted here reaches the machine's own namespace.
        scratch.mounted = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0;
        return scratch.mounted;
    }();
    return ready ? scratch.folder.path() : QString();
#endif
}

// A template for QTemporaryDir inside the scratch mount where there is one, else in the
// temporary folder.
inline QString tempTemplate(const QString &name)
{
    const QString point = mountPoint();
    return (point.isEmpty() ? QDir::tempPath() : point) + QLatin1Char('/') + name + QStringLiteral("-XXXXXX");
}

}  // namespace scratchmount

#endif
