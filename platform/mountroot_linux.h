#ifndef KESTRIN_PLATFORM_MOUNTROOT_LINUX_H
#define KESTRIN_PLATFORM_MOUNTROOT_LINUX_H

namespace platform {

// True when the open folder `fd` (O_PATH will do) is the root of a mount: when the kernel says so
// (statx's mount-root attribute, which bind mounts of a folder of the same filesystem carry
// too), or, where it cannot say, when its device differs from its parent's or it is its own
// parent ("/"). Fails closed: when none of that can be asked, it is taken for a root.
bool isMountRoot(int fd);

// True when ".." of the open folder `fd` is the folder itself: "/", or the root of a process
// that runs in a chroot, where statx need not say mount root. Also true when it cannot be told,
// so that a climb up by ".." always ends.
bool isOwnParent(int fd);

}  // namespace platform

#endif
