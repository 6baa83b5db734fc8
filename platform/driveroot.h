#ifndef KESTRIN_PLATFORM_DRIVEROOT_H
#define KESTRIN_PLATFORM_DRIVEROOT_H

#include <QString>

namespace platform {

// The root of the drive that holds `path`, ending in a separator, to which a folder name can be
// appended directly.
//  - Windows: the first three characters of `path` as given ("E:\" for "E:\cache\photos"). Only a
//    path that starts with a drive letter, a colon and a separator yields a real drive root.
//  - Linux: the mount point of the filesystem that holds `path` ("/data/" for
//    "/data/cache/photos" on a filesystem mounted at /data, "/" on the root filesystem). For a
//    path that does not exist, the mount point of its nearest existing parent.
QString driveRootOf(const QString &path);

// True when `path` names the root of a drive itself ("E:\", "/", or on Linux any mount point),
// so that "the folder" would be the whole drive.
bool isDriveRoot(const QString &path);

// True when `path` itself (not what it leads to) is a symbolic link, or on Windows a junction or
// any other reparse point. A trailing separator does not hide the link.
bool isLink(const QString &path);

}  // namespace platform

#endif
