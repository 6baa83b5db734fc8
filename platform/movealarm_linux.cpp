#include "platform/movealarm.h"

#include <QByteArray>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

MoveAlarm::MoveAlarm(FolderHandle)
{
    handle = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

MoveAlarm::~MoveAlarm()
{
    if (handle >= 0)
        ::close(int(handle));
}

bool MoveAlarm::works() const
{
    return handle >= 0;
}

void MoveAlarm::watch(FolderHandle folder, const FileIdentity &identity)
{
    if (handle < 0 || folder == kNoFolder)
        return;
    const auto key = qMakePair(identity.device, identity.file);
    const auto known = watched.find(key);
    if (known != watched.end()) {
        known->lastUse = ++uses;
        return;
    }
    if (watched.size() >= kMostWatched)
        forgetOldest();
    // The open folder itself, through its descriptor's name in /proc (no path of the tree is
    // looked up): where /proc is missing, nothing is watched.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(qlonglong(folder));
    const int id = ::inotify_add_watch(int(handle), self.constData(), IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR);
    if (id >= 0)
        watched.insert(key, Watched{id, ++uses});
}

void MoveAlarm::forgetOldest()
{
    QVector<quint64> uses;
    for (const Watched &at : qAsConst(watched))
        uses.append(at.lastUse);
    std::nth_element(uses.begin(), uses.begin() + uses.size() / 2, uses.end());
    const quint64 keepFrom = uses.at(uses.size() / 2);
    for (auto at = watched.begin(); at != watched.end();) {
        if (at->lastUse < keepFrom) {
            ::inotify_rm_watch(int(handle), at->id);
            at = watched.erase(at);
        } else {
            ++at;
        }
    }
}

void MoveAlarm::forget(int id)
{
    for (auto at = watched.begin(); at != watched.end(); ++at) {
        if (at->id == id) {
            watched.erase(at);
            return;
        }
    }
}

bool MoveAlarm::rang()
{
    if (handle < 0)
        return false;
    bool rang = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(int(handle), buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= got;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_Q_OVERFLOW | IN_UNMOUNT))
                rang = true;
            // The watch is gone with its folder (a watch taken off here was forgotten already): a
            // folder made later with the same identity is watched anew.
            if (event->mask & IN_IGNORED)
                forget(event->wd);
            at += ssize_t(sizeof(struct inotify_event)) + ssize_t(event->len);
        }
    }
    return rang;
}

}  // namespace platform
