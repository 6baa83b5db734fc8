#ifndef KESTRIN_PLATFORM_MOUNTROOT_LINUX_H
#define KESTRIN_PLATFORM_MOUNTROOT_LINUX_H

#include <cstdint>
#include <functional>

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

// The one climb up the tree by "..": from the open folder `fd` (taken over), one folder at a time,
// until `atTop` says so of the folder reached or that folder is its own parent. Returns that
// folder, open with O_PATH (the caller closes it), or -1 when a step could not be taken. `atTop`
// sees the start too. A climb by ".." goes where each folder stands now, whatever path led there.
int climbUntil(int fd, const std::function<bool(int)> &atTop);

// What the system said about an open folder and its "..": the two functions above ask it, and
// hand it to the two below, which decide. Whatever was not said (a call that failed) must not
// count as an answer.
struct MountFacts {
    bool statxAnswered = false;  // statx on the folder succeeded,
    bool attributeKnown = false; // its attributes mask holds the mount-root attribute,
    bool attributeSet = false;   // and the attribute is set
    bool ownStatted = false;     // fstat of the folder succeeded
    bool parentStatted = false;  // fstat of its ".." succeeded
    std::uint64_t ownDevice = 0;
    std::uint64_t ownInode = 0;
    std::uint64_t parentDevice = 0;
    std::uint64_t parentInode = 0;
};

// The mount-root decision: statx's attribute where statx answered and knows it; else another
// device than the parent's, or the folder its own parent; else (a status missing) a root.
bool mountRootFrom(const MountFacts &facts);

// The own-parent decision: the same device and inode as its "..", or a status missing.
bool ownParentFrom(const MountFacts &facts);

}  // namespace platform

#endif
