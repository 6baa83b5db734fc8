#include "platform/mountroot_linux.h"

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>

namespace platform {

namespace {

// The status of the open folder `fd` and of its "..": false when either cannot be had.
bool statusWithParent(int fd, struct stat *own, struct stat *parent)
{
    return ::fstat(fd, own) == 0 && ::fstatat(fd, "..", parent, 0) == 0;
}

}  // namespace

bool isMountRoot(int fd)
{
    // Where statx says it, that is the answer (a bind mount of the same filesystem included).
    // Otherwise another device than the parent's, or a folder that is its own parent, is a root.
    // When neither can be told the folder counts as a root: it is never entered.
    struct statx self;
    const unsigned mask = STATX_TYPE | STATX_INO;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, mask, &self) == 0
        && (self.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return self.stx_attributes & STATX_ATTR_MOUNT_ROOT;
    struct stat own, parent;
    if (!statusWithParent(fd, &own, &parent))
        return true;
    return own.st_dev != parent.st_dev || own.st_ino == parent.st_ino;
}

bool isOwnParent(int fd)
{
    struct stat own, parent;
    if (!statusWithParent(fd, &own, &parent))
        return true;
    return own.st_dev == parent.st_dev && own.st_ino == parent.st_ino;
}

}  // namespace platform
