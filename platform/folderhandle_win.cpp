#include "platform/folderhandle.h"

#include <QDir>
#include <QVarLengthArray>

#include <windows.h>
#include <winternl.h>

// Every entry is opened relative to its parent's handle (NtOpenFile with RootDirectory), with
// FILE_OPEN_REPARSE_POINT so that a junction, symbolic link or mount point is opened itself and
// never followed. Whether an opened entry is a real folder is read from the opened handle, and
// deletion goes through that handle, so no name is looked up twice.

namespace platform {

namespace {

// FileDispositionInfoEx (Windows 10 1607 and later) is newer than the Windows version the
// headers target here, so its class number, structure and flags are spelled out.
const auto kFileDispositionInfoEx = FILE_INFO_BY_HANDLE_CLASS(21);
struct DispositionInfoEx {
    DWORD flags;
};
const DWORD kDispositionDelete = 0x1;
const DWORD kDispositionPosixSemantics = 0x2;
const DWORD kDispositionIgnoreReadOnly = 0x10;

HANDLE asHandle(FolderHandle folder)
{
    return reinterpret_cast<HANDLE>(folder);
}

bool isPlainName(const QString &name)
{
    // ':' would name an alternate data stream of the entry rather than the entry.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char(':'));
}

HANDLE openRelative(FolderHandle parent, const QString &name, ACCESS_MASK access, ULONG options)
{
    if (!isPlainName(name))
        return INVALID_HANDLE_VALUE;
    UNICODE_STRING objectName;
    objectName.Buffer = reinterpret_cast<PWSTR>(const_cast<ushort *>(name.utf16()));
    objectName.Length = USHORT(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, asHandle(parent), nullptr);
    IO_STATUS_BLOCK status;
    HANDLE handle = INVALID_HANDLE_VALUE;
    const NTSTATUS result = NtOpenFile(&handle, access | SYNCHRONIZE, &attributes, &status,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT
                                           | FILE_OPEN_FOR_BACKUP_INTENT);
    return result >= 0 ? handle : INVALID_HANDLE_VALUE;
}

// What the opened handle is, not what the name looked like earlier.
bool isRealFolder(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info)
        && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Deletes what `handle` is open on: at once and even when read-only where Windows knows POSIX
// semantics (Windows 10 1709 and later, on NTFS). Elsewhere the entry goes when the handle
// closes, and a read-only one loses that attribute first, through the same handle.
bool deleteThrough(HANDLE handle)
{
    DispositionInfoEx disposition{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &disposition, sizeof disposition))
        return true;
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
        && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO fallback;
    fallback.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &fallback, sizeof fallback);
}

// The open folder as a FolderHandle when it is a real folder; anything else is closed.
FolderHandle keepIfRealFolder(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE)
        return kNoFolder;
    if (!isRealFolder(handle)) {
        CloseHandle(handle);
        return kNoFolder;
    }
    return reinterpret_cast<FolderHandle>(handle);
}

bool deleteAndClose(HANDLE handle)
{
    const bool marked = deleteThrough(handle);
    return CloseHandle(handle) && marked;
}

}  // namespace

FolderHandle openFolder(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const auto *name = reinterpret_cast<const wchar_t *>(native.utf16());
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    const DWORD access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    return keepIfRealFolder(CreateFileW(name, access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

FolderHandle openSubfolder(FolderHandle parent, const QString &name)
{
    return keepIfRealFolder(
        openRelative(parent, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE));
}

void closeFolder(FolderHandle folder)
{
    if (folder != kNoFolder)
        CloseHandle(asHandle(folder));
}

bool folderEntries(FolderHandle folder, QStringList *names)
{
    QVarLengthArray<char, 64 * 1024> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(asHandle(folder), query, buffer.data(), DWORD(buffer.size())))
            return GetLastError() == ERROR_NO_MORE_FILES;
        query = FileIdBothDirectoryInfo;
        const char *at = buffer.constData();
        for (;;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            const QString name = QString::fromWCharArray(entry->FileName, int(entry->FileNameLength / sizeof(wchar_t)));
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names->append(name);
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

bool removeEntry(FolderHandle parent, const QString &name)
{
    // No FILE_NON_DIRECTORY_FILE: a junction is a folder-like entry, and it is removed itself.
    HANDLE handle = openRelative(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0);
    if (handle == INVALID_HANDLE_VALUE)
        handle = openRelative(parent, name, DELETE | FILE_READ_ATTRIBUTES, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (isRealFolder(handle)) {
        CloseHandle(handle);
        return false;
    }
    return deleteAndClose(handle);
}

bool removeEmptyFolder(FolderHandle parent, const QString &name)
{
    // A folder swapped for a junction meanwhile is a folder entry too; removing it removes only
    // the junction, never what it points at.
    HANDLE handle = openRelative(parent, name, DELETE | FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    return deleteAndClose(handle);
}

bool removeFolderItself(FolderHandle, const QString &path)
{
    // Opened again by its path, for DELETE: holding that right for the whole run would keep
    // other programs that do not share deletion from opening the folder meanwhile. It is checked
    // to be a real folder as when it was first opened.
    const QString native = QDir::toNativeSeparators(path);
    const FolderHandle folder = keepIfRealFolder(
        CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return folder != kNoFolder && deleteAndClose(asHandle(folder));
}

}  // namespace platform
