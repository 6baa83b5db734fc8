#include "platform/movealarm.h"

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
        ++known->standing;
        return;
    }
    if (watched.size() >= kMostWatched)
        forgetOldest();
    // The open folder itself, through its descriptor's name in /proc (no path of the tree is
    // looked up): where /proc is missing, nothing is watched.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(qlonglong(folder));
    const int id = ::inotify_add_watch(int(handle), self.constData(), IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR);
    if (id < 0) {
        if (!failedOnce) {
            failedOnce = true;
            qWarning().noquote() << QStringLiteral("Could not watch every folder for moves (%1): a folder moved out of the tree "
                                                   "is seen at the checks every 100 ms and more instead.")
                                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
        return;
    }
    // A folder that went and one made with its identity since share the watch the system gives.
    const auto stale = byId.find(id);
    if (stale != byId.end())
        watched.remove(*stale);
    watched.insert(key, Watched{id, ++uses, 1});
    byId.insert(id, key);
}

void MoveAlarm::release(const FileIdentity &identity)
{
    const auto known = watched.find(qMakePair(identity.device, identity.file));
    if (known != watched.end() && known->standing > 0) {
        --known->standing;
        known->lastUse = ++uses;
    }
}

void MoveAlarm::forgetOldest()
{
    // The older half of the folders the deletion left; never one it stands in, however many.
    QVector<quint64> left;
    for (const Watched &at : qAsConst(watched)) {
        if (at.standing == 0)
            left.append(at.lastUse);
    }
    if (left.isEmpty())
        return;
    std::nth_element(left.begin(), left.begin() + left.size() / 2, left.end());
    const quint64 keepFrom = left.at(left.size() / 2);
    for (auto at = watched.begin(); at != watched.end();) {
        if (at->standing == 0 && at->lastUse <= keepFrom) {
            ::inotify_rm_watch(int(handle), at->id);
            byId.remove(at->id);
            at = watched.erase(at);
        } else {
            ++at;
        }
    }
}

void MoveAlarm::forget(int id)
{
    const auto key = byId.find(id);
    if (key == byId.end())
        return;
    watched.remove(*key);
    byId.erase(key);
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
            // Only a folder the deletion stands in matters now; lost events may have been one.
            if (event->mask & IN_Q_OVERFLOW) {
                rang = true;
            } else if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT)) {
                const auto key = byId.constFind(event->wd);
                rang = rang || (key != byId.cend() && watched.value(*key).standing > 0);
            }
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
