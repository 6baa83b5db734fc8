#include "platform/mountroot_linux.h"

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The status of the open folder `fd` and of its "..", each as far as it can be had.
void statusWithParent(int fd, MountFacts *facts)
{
    struct stat own, parent;
    facts->ownStatted = ::fstat(fd, &own) == 0;
    facts->parentStatted = ::fstatat(fd, "..", &parent, 0) == 0;
    if (facts->ownStatted) {
        facts->ownDevice = own.st_dev;
        facts->ownInode = own.st_ino;
    }
    if (facts->parentStatted) {
        facts->parentDevice = parent.st_dev;
        facts->parentInode = parent.st_ino;
    }
}

}  // namespace

bool mountRootFrom(const MountFacts &facts)
{
    // Where statx says it, that is the answer: a bind mount of a folder of the same filesystem has
    // the parent's device, and only the attribute tells it.
    if (facts.statxAnswered && facts.attributeKnown)
        return facts.attributeSet;
    // Older kernels (before 5.8) and filesystems that do not fill the attribute: another device
    // than the parent's, or a folder that is its own parent ("/"), is a root. When either status
    // is missing the folder counts as a root, so that it is never entered.
    if (!facts.ownStatted || !facts.parentStatted)
        return true;
    return facts.ownDevice != facts.parentDevice || facts.ownInode == facts.parentInode;
}

bool ownParentFrom(const MountFacts &facts)
{
    // A missing status ends a climb by "..": it counts as the top.
    if (!facts.ownStatted || !facts.parentStatted)
        return true;
    return facts.ownDevice == facts.parentDevice && facts.ownInode == facts.parentInode;
}

bool isMountRoot(int fd)
{
    MountFacts facts;
    struct statx self;
    facts.statxAnswered = ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO, &self) == 0;
    if (facts.statxAnswered) {
        facts.attributeKnown = (self.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
        facts.attributeSet = (self.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    // The statuses are asked only when the attribute cannot answer: this runs for every folder
    // the walks enter.
    if (!facts.statxAnswered || !facts.attributeKnown)
        statusWithParent(fd, &facts);
    return mountRootFrom(facts);
}

bool isOwnParent(int fd)
{
    MountFacts facts;
    statusWithParent(fd, &facts);
    return ownParentFrom(facts);
}

int climbUntil(int fd, const std::function<bool(int)> &atTop)
{
    while (fd >= 0 && !atTop(fd) && !isOwnParent(fd)) {
        const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
    }
    return fd;
}

}  // namespace platform
