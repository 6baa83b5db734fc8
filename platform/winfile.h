#ifndef KESTRIN_PLATFORM_WINFILE_H
#define KESTRIN_PLATFORM_WINFILE_H

// The Windows calls the folder handles and the target folder share: opening an entry of an open
// folder or a path without following a link, telling what an opened entry is, and where it
// stands. Windows only.

#include "platform/folderhandle.h"
#include "platform/windowsrules.h"

#include <QString>

#include <windows.h>
#include <winternl.h>

namespace platform {
namespace windows {

const NTSTATUS kStatusObjectNameInvalid = NTSTATUS(0xC0000033L);
const NTSTATUS kStatusDeletePending = NTSTATUS(0xC0000056L);

// Opens the entry `name` of `parent` itself: a junction, symbolic link or mount point is opened,
// never followed. INVALID_HANDLE_VALUE on failure, with `*status` the system's NTSTATUS when
// given.
HANDLE openRelative(FolderHandle parent, NameRef name, ACCESS_MASK access, ULONG options, NTSTATUS *status = nullptr);

// Opens a full path in its long form (folders too). `linkItself`: a link at the last component
// is opened itself rather than followed. INVALID_HANDLE_VALUE on failure (GetLastError says why).
HANDLE openPath(const QString &longPath, DWORD access, bool linkItself);

// The access a folder is opened with to be read and passed through.
const DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// What an opened entry is, read from the handle: its attributes, and for a reparse point its tag
// and, for a mount-point tag, whether a volume or a folder is its target.
EntryClass classOf(HANDLE handle);

bool identityOfHandle(HANDLE handle, FileIdentity *identity);

// The path the system has for an open entry (GetFinalPathNameByHandleW), in the form `flags`
// asks for.
bool finalPathOf(HANDLE handle, DWORD flags, QString *path);

// True when the open folder `handle`, with `identity`, is the root folder of its volume or share:
// the same folder as `knownRoot` (when given), or the root of the path the system has for it.
bool isVolumeRoot(HANDLE handle, const FileIdentity &identity, HANDLE knownRoot);

// The name of the file system an open entry lies on ("NTFS", "FAT32", "exFAT"); empty when
// it cannot be told.
QString fileSystemOf(HANDLE handle);

// The Win32 code for an NTSTATUS.
quint32 errorOf(NTSTATUS status);

const wchar_t *wide(const QString &text);

}  // namespace windows
}  // namespace platform

#endif
