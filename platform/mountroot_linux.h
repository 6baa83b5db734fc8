#ifndef KESTRIN_PLATFORM_MOUNTROOT_LINUX_H
#define KESTRIN_PLATFORM_MOUNTROOT_LINUX_H

namespace platform {

// True when the open folder `fd` (O_PATH will do) is the root of a mount: when the kernel says so
// (statx's mount-root attribute, which bind mounts of a folder of the same filesystem carry
// too), or, where it cannot say, when its device differs from its parent's or it is its own
// parent ("/").
bool isMountRoot(int fd);

}  // namespace platform

#endif
