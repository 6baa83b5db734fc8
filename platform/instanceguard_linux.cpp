#include "platform/instanceguard.h"

#include <QFile>
#include <QSet>
#include <QVector>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <pwd.h>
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
//
// Having no permissions, the name can be taken by any user, so the one who finds it taken asks
// who holds it (guardVerdict decides what that means). Not by connecting to the holder and
// reading SO_PEERCRED, as this file once did: that names the process that called listen(), which
// may have forked and ended long since (its pid then belongs to nobody, or to an unrelated
// process), and it needs a place in the holder's queue, which a holder that never accepts runs
// out of. The kernel's own table of unix sockets (NETLINK_SOCK_DIAG, see sock_diag(7)) gives,
// without touching the holder, the inode and the owner of every socket that carries the name;
// the owner of a socket is the user that made it, which its holder cannot change afterwards.
// The holder therefore neither listens nor accepts.

namespace {

// A socket that the kernel's table shows with the guard's name.
struct NamedSocket {
    quint32 inode = 0;
    quint32 uid = 0;
    bool hasUid = false;  // kernels before 5.3 do not tell a unix socket's owner
};

// Every socket that carries the address `path` (sun_path's bytes, the leading NUL included), from
// one dump of the network namespace's unix sockets. False when the dump could not be had whole.
bool socketsNamed(const QByteArray &path, QVector<NamedSocket> *found)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = ~0u;  // listening, bound, connected: whatever holds the name
    query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool complete = false;
    bool failed = ::sendto(fd, &query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel)
                  != ssize_t(sizeof query);
    alignas(nlmsghdr) char buffer[32768];
    while (!complete && !failed) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        int left = int(received);
        for (const nlmsghdr *message = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE) {
                complete = true;
                break;
            }
            // An error (no unix_diag in this kernel) or a dump the kernel says is inconsistent.
            if (message->nlmsg_type == NLMSG_ERROR || (message->nlmsg_flags & NLM_F_DUMP_INTR)) {
                failed = true;
                break;
            }
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                continue;
            const auto *entry = static_cast<const unix_diag_msg *>(NLMSG_DATA(message));
            int attributesLeft = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
            bool named = false;
            NamedSocket socket;
            socket.inode = entry->udiag_ino;
            for (const rtattr *attribute = reinterpret_cast<const rtattr *>(entry + 1); RTA_OK(attribute, attributesLeft);
                 attribute = RTA_NEXT(attribute, attributesLeft)) {
                if (attribute->rta_type == UNIX_DIAG_NAME) {
                    named = RTA_PAYLOAD(attribute) == size_t(path.size())
                            && std::memcmp(RTA_DATA(attribute), path.constData(), size_t(path.size())) == 0;
                } else if (attribute->rta_type == UNIX_DIAG_UID && RTA_PAYLOAD(attribute) >= sizeof socket.uid) {
                    std::memcpy(&socket.uid, RTA_DATA(attribute), sizeof socket.uid);
                    socket.hasUid = true;
                }
            }
            // Abstract names are apart for each kind of socket: only a stream socket holds the
            // guard's (a datagram socket of the same name blocks nothing).
            if (named && entry->udiag_type == SOCK_STREAM)
                found->append(socket);
        }
    }
    ::close(fd);
    return complete && !failed;
}

// Which of `pid`'s descriptors is one of the sockets `inodes`, or -1. Only root, and the
// process's own user, may read a process's descriptors; for anyone else this finds nothing.
int descriptorHolding(qint64 pid, const QSet<quint32> &inodes)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *descriptors = ::opendir(folder.constData());
    if (!descriptors)
        return -1;
    int found = -1;
    while (found < 0) {
        const dirent *entry = ::readdir(descriptors);
        if (!entry)
            break;
        char target[64];
        const ssize_t size = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target - 1);
        if (size <= 0)
            continue;
        target[size] = '\0';
        static const char kSocket[] = "socket:[";
        if (std::strncmp(target, kSocket, sizeof kSocket - 1) != 0)
            continue;
        char *end = nullptr;
        const unsigned long inode = std::strtoul(target + sizeof kSocket - 1, &end, 10);
        if (end && *end == ']' && inode <= 0xffffffffUL && inodes.contains(quint32(inode)))
            found = std::atoi(entry->d_name);
    }
    ::closedir(descriptors);
    return found;
}

// Names the process that holds one of the sockets `inodes` (the lowest pid where several do,
// such as a parent and the child it forked), with its command line. A process is named only once
// its descriptor has been seen pointing at the socket, before and after its command line was
// read: a pid taken from anywhere else could be that of a process that ended, or of one that was
// given its number since. Where no process can be seen holding it, none is named.
void nameProcess(const QSet<quint32> &inodes, GuardHolder *holder)
{
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return;
    qint64 pid = 0;
    int descriptor = -1;
    while (const dirent *entry = ::readdir(processes)) {
        bool isNumber = false;
        const qint64 candidate = QByteArray(entry->d_name).toLongLong(&isNumber);
        if (!isNumber || candidate <= 0 || (pid && candidate >= pid))
            continue;
        const int found = descriptorHolding(candidate, inodes);
        if (found >= 0) {
            pid = candidate;
            descriptor = found;
        }
    }
    ::closedir(processes);
    if (!pid)
        return;

    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    QByteArray commandLine;
    if (file.open(QIODevice::ReadOnly))
        commandLine = file.read(4096);
    if (commandLine.endsWith('\0'))
        commandLine.chop(1);
    commandLine.replace('\0', ' ');

    char target[64];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/fd/" + QByteArray::number(descriptor);
    const ssize_t size = ::readlink(link.constData(), target, sizeof target - 1);
    if (size <= 0)
        return;
    target[size] = '\0';
    char *end = nullptr;
    const unsigned long inode = std::strncmp(target, "socket:[", 8) == 0 ? std::strtoul(target + 8, &end, 10) : 0;
    if (!end || *end != ']' || inode > 0xffffffffUL || !inodes.contains(quint32(inode)))
        return;
    holder->pid = pid;
    holder->commandLine = QString::fromLocal8Bit(commandLine);
}

// Who holds the guard, from the sockets that carry its name. The socket bound to the name is
// among them, and so are the connections its holder accepted (they carry its name too, and belong
// to whoever accepted them). Some kernels also list connections still waiting in its queue: those
// have no file yet, so no inode and no owner of their own, and are left out. Sockets of more than
// one user leave it open which one holds the name: then, as when the kernel does not tell owners,
// the holder is not identified.
GuardHolder holderOf(const QVector<NamedSocket> &sockets)
{
    GuardHolder holder;
    QSet<quint32> inodes;
    bool haveUid = false;
    quint32 uid = 0;
    for (const NamedSocket &socket : sockets) {
        if (socket.inode == 0)
            continue;
        if (!socket.hasUid || (haveUid && socket.uid != uid))
            return GuardHolder();
        haveUid = true;
        uid = socket.uid;
        inodes.insert(socket.inode);
    }
    if (!haveUid)
        return holder;
    holder.identified = true;
    holder.user = QString::number(uid);
    if (const passwd *account = ::getpwuid(uid))
        holder.userName = QString::fromLocal8Bit(account->pw_name);
    nameProcess(inodes, &holder);
    return holder;
}

}  // namespace

InstanceGuard createInstanceGuard(const QString &name)
{
    InstanceGuard guard;
    const QByteArray path = QByteArray(1, '\0') + name.toUtf8();  // abstract: a NUL byte, then the name
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) > sizeof(address.sun_path)) {
        guard.errorCode = ENAMETOOLONG;
        return guard;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        guard.errorCode = quint32(errno);
        return guard;
    }
    // A holder that ends between the failed bind and the look at the socket table leaves no
    // socket with the name behind: the guard is free again, and taken on the next try.
    for (int attempt = 1;; ++attempt) {
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
            guard.state = InstanceGuard::State::Created;
            guard.handle = quintptr(fd);
            return guard;
        }
        const int error = errno;
        if (error != EADDRINUSE) {
            ::close(fd);
            guard.errorCode = quint32(error);
            return guard;
        }
        QVector<NamedSocket> sockets;
        const bool listed = socketsNamed(path, &sockets);
        if (listed && sockets.isEmpty() && attempt < 3)
            continue;
        guard.state = InstanceGuard::State::AlreadyExists;
        guard.handle = quintptr(fd);
        if (listed)
            guard.holder = holderOf(sockets);
        return guard;
    }
}

void closeInstanceGuard(const InstanceGuard &guard)
{
    if (guard.state != InstanceGuard::State::Failed)
        ::close(int(guard.handle));
}

QString runningUser()
{
    return QString::number(::geteuid());
}

}  // namespace platform
