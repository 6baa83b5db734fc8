#include "platform/instanceguard.h"

#include <QFile>

#include <cerrno>
#include <pwd.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

// The guard is an AF_UNIX socket bound to a name in the abstract namespace (sun_path starting
// with a NUL byte). That was chosen over a lock on a file because:
//  - the kernel drops the name the moment the last descriptor closes, so a process killed with
//    SIGKILL leaves no stale guard behind;
//  - the namespace is machine-wide (per network namespace) and has no permissions, so every user
//    sees the same name, as with a Global\ mutex;
//  - there is no file in a world-writable folder that another user could pre-create, link
//    elsewhere or hold open with the wrong mode.
// As with the Windows mutex, a second bind to the same name fails: that is "already exists".
// The holder also listens, without ever accepting: a second instance's connect then completes in
// the kernel, and SO_PEERCRED on it names the holder's process and user.

namespace {

QString holderOf(const sockaddr_un &address, socklen_t length)
{
    // Non-blocking: the holder never accepts, so once its queue is full a blocking connect would
    // wait for ever; then the holder is simply not named.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return QString();
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0
                       && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
    ::close(fd);
    if (!known)
        return QString();
    const passwd *user = ::getpwuid(peer.uid);
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(peer.pid));
    QByteArray command;
    if (commandLine.open(QIODevice::ReadOnly))
        command = commandLine.read(4096).replace('\0', ' ').trimmed();
    QString text = QStringLiteral("pid %1, user %2").arg(peer.pid).arg(user ? QString::fromLocal8Bit(user->pw_name) : QString::number(peer.uid));
    // Whoever holds the name chose this text: control characters never reach the console as such.
    for (char &c : command) {
        if (quint8(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    if (!command.isEmpty())
        text += QStringLiteral(": ") + QString::fromLocal8Bit(command);
    return text;
}

}  // namespace

InstanceGuard createInstanceGuard(const QString &name)
{
    InstanceGuard guard;
    const QByteArray utf8 = name.toUtf8();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (1 + size_t(utf8.size()) > sizeof(address.sun_path)) {
        guard.errorCode = ENAMETOOLONG;
        return guard;
    }
    std::memcpy(address.sun_path + 1, utf8.constData(), size_t(utf8.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(utf8.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        guard.errorCode = quint32(errno);
        return guard;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        const int error = errno;
        if (error == EADDRINUSE) {
            guard.state = InstanceGuard::State::AlreadyExists;
            guard.handle = quintptr(fd);
            guard.holder = holderOf(address, length);
            return guard;
        }
        ::close(fd);
        guard.errorCode = quint32(error);
        return guard;
    }
    // Only to let a second instance see who holds the guard; failing that, the guard still holds.
    ::listen(fd, SOMAXCONN);
    guard.state = InstanceGuard::State::Created;
    guard.handle = quintptr(fd);
    return guard;
}

void closeInstanceGuard(const InstanceGuard &guard)
{
    if (guard.state != InstanceGuard::State::Failed)
        ::close(int(guard.handle));
}

}  // namespace platform
