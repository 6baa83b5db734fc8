#ifndef KESTRIN_PLATFORM_WINDOWSRULES_H
#define KESTRIN_PLATFORM_WINDOWSRULES_H

// The decisions the Windows backends make, apart from the calls that feed them, so that a table
// can try every case: what an argument names, how a full path splits into its root and its
// components, what an entry with given attributes and reparse tag is, whether a folder found
// after a move is still the one that was moved, which deletions are tried again, and which disk
// counter stands in when the disk cannot be told.

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <functional>

namespace platform {
namespace windows {

// What the argument, as typed, can name at all, before anything is opened.
enum class ArgumentForm {
    Path,       // a path whose last component may be a folder's name
    DriveRoot,  // a drive, a share or a volume itself: "E:\", "\\server\share", "\\?\UNC\srv\share"
    DotName,    // the last component is ".", ".." or vanishes once Win32 trims its trailing dots
                // and spaces (". ", "...", ".. "): the working folder or one above it
    NotAName,   // the last component holds a ':': a stream, or a drive-relative path ("X:stream")
    Device      // a device, never a folder: "\\.\NUL", "\\.\COM1", "\\.\pipe\name"
};
ArgumentForm classifyArgument(const QString &argument);

// Whether `full`, the full path Win32 made of `argument` (GetFullPathNameW), names a device rather
// than a file or folder. Win32 reads a last component "CON", "nul.txt" or "COM1.txt" as the device
// ("\\.\CON", "\\.\nul", "\\.\COM1"), wherever it stands (newer Windows reads fewer names
// so); a folder of such a name is reached only by a "\\?\" path, which Win32 leaves alone.
bool isDevicePath(const QString &argument, const QString &full);

// The same judgement on one component, once the full path is known.
ArgumentForm classifyName(const QString &component);

// A full path split into the root of its drive or share, in the form it was given ("E:\",
// "\\server\share\", "\\?\E:\", "\\?\UNC\server\share\", "\\?\Volume{...}\"), and the components
// below it. False when the path has no such root (it is not a full path).
struct SplitPath {
    QString root;
    QStringList components;
};
bool splitFullPath(const QString &full, SplitPath *split);

// The root followed by the first `count` components.
QString joinPath(const SplitPath &split, int count);

// The form every call that takes a path gets: "\\?\E:\a", "\\?\UNC\server\share\a". Win32 passes
// it on without the MAX_PATH limit and without trimming or resolving anything in it.
QString longForm(const QString &full);

// How many of `split`'s components belong to the root of the volume that holds it, given that
// volume's root path as the system names it (GetVolumePathNameW): 0 for a drive or a share, more
// for a volume mounted in a folder ("E:\mnt\vol\" below "E:\"). 0 when the answer is not a root
// of this path.
int volumeRootDepth(const SplitPath &split, const QString &volumeRoot);

// What an entry is, from its attributes and, when it is a reparse point, its reparse tag. Only
// name surrogates (symbolic links, junctions, volume mount points) lead elsewhere; other reparse
// points (deduplicated, compressed by the overlay filter, cloud placeholders) are the files and
// folders they are. A junction and a volume mount point share a tag: `volumeTarget` says whether
// its target is a volume ("\??\Volume{...}\").
enum class EntryClass { File, Folder, Link, MountPoint };
EntryClass classifyEntry(quint32 attributes, quint32 reparseTag, bool volumeTarget);

// Whether a mount-point reparse point's substitute name is a volume rather than a folder.
bool isVolumeTarget(const QString &substituteName);

// Whether the folder found at the new place after a move is taken as the moved one: the same
// identity, or on a file system that derives a file's identity from where it stands (FAT,
// exFAT), any real folder: there a move alone changes the identity.
bool acceptMovedFolder(bool sameIdentity, bool realFolder, const QString &fileSystem);

// Milliseconds to wait before trying a deletion again that failed with `error` on try number
// `attempt` (0 for the first), or -1 to give up: a file that a scanner holds without sharing
// it, and a folder whose deleted entries still go away when their last handle closes, are
// waited for, half a second in all.
int deletionRetryDelay(quint32 error, int attempt);

// Which disk counter instance stands in when the disk under the work folder cannot be told:
// physical disk 0's, as the system names it ("0 C: D:"); empty when there is none.
QString fallbackDiskInstance(const QStringList &instances);

// The numbers of the disks a volume lies on, from IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS through
// `query` (buffer, its size in bytes, bytes returned; the system's error code, 0 for success):
// the buffer grows while the system answers ERROR_MORE_DATA, so no disk is left out. Empty when
// the query fails.
using ExtentsQuery = std::function<quint32(void *buffer, quint32 size, quint32 *returned)>;
QVector<quint32> volumeDiskNumbers(const ExtentsQuery &query);

}  // namespace windows
}  // namespace platform

#endif
