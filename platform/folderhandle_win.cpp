#include "platform/folderhandle.h"

#include <QVarLengthArray>

#include <cstring>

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

// How long a folder whose entries are still being deleted is waited for: 20 × 25 ms.
const int kNotEmptyRetries = 20;
const DWORD kNotEmptyRetryMs = 25;

HANDLE asHandle(FolderHandle folder)
{
    return reinterpret_cast<HANDLE>(folder);
}

// A name's UTF-16 units, copied: a name from the file list need not lie at an even address,
// and NtOpenFile refuses a misaligned one (ERROR_NOACCESS).
using Units = QVarLengthArray<wchar_t, 256>;

Units unitsOf(NameRef name)
{
    Units units(name.size / 2);
    std::memcpy(units.data(), name.data, size_t(units.size()) * sizeof(wchar_t));
    return units;
}

bool isPlainName(const Units &units)
{
    // ':' would name an alternate data stream of the entry rather than the entry.
    const int size = units.size();
    if (size <= 0 || size > 32767 || (size == 1 && units[0] == L'.') || (size == 2 && units[0] == L'.' && units[1] == L'.'))
        return false;
    for (int i = 0; i < size; ++i) {
        if (units[i] == L'\\' || units[i] == L'/' || units[i] == L':' || units[i] == 0)
            return false;
    }
    return true;
}

// Opens `name` of `parent`; INVALID_HANDLE_VALUE with `*status` set on failure.
HANDLE openRelative(FolderHandle parent, NameRef name, ACCESS_MASK access, ULONG options, NTSTATUS *status = nullptr)
{
    NTSTATUS ignored = 0;
    NTSTATUS &result = status ? *status : ignored;
    Units units = unitsOf(name);
    if (!isPlainName(units)) {
        result = NTSTATUS(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING objectName;
    objectName.Buffer = units.data();
    objectName.Length = USHORT(units.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, asHandle(parent), nullptr);
    IO_STATUS_BLOCK io;
    HANDLE handle = INVALID_HANDLE_VALUE;
    result = NtOpenFile(&handle, access | SYNCHRONIZE, &attributes, &io,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT
                                           | FILE_OPEN_FOR_BACKUP_INTENT);
    return result >= 0 ? handle : INVALID_HANDLE_VALUE;
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION &info)
{
    return FileIdentity{info.dwVolumeSerialNumber, quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// What the opened handle is, not what the name looked like earlier.
bool isRealFolder(HANDLE handle, FileIdentity *identity = nullptr)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    if (identity)
        *identity = identityFrom(info);
    return isRealFolderAttributes(info.dwFileAttributes);
}

// Deletes what `handle` is open on: at once and even when read-only where Windows knows POSIX
// semantics (Windows 10 1709 and later, on NTFS). Where the extended class itself is unknown
// (FAT and exFAT, older Windows, wine) the entry goes when the handle closes, and a read-only
// one loses that attribute first, through the same handle; if it still cannot be deleted, the
// attribute is put back. Any other refusal (in use, access denied, not empty) is the answer.
bool deleteThrough(HANDLE handle)
{
    DispositionInfoEx disposition{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &disposition, sizeof disposition))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
        return false;
    FILE_BASIC_INFO basic;
    bool cleared = false;
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
        && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        FILE_BASIC_INFO writable = basic;
        writable.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
        if (writable.FileAttributes == 0)
            writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        cleared = SetFileInformationByHandle(handle, FileBasicInfo, &writable, sizeof writable);
    }
    FILE_DISPOSITION_INFO fallback;
    fallback.DeleteFile = TRUE;
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &fallback, sizeof fallback))
        return true;
    const DWORD refusal = GetLastError();
    if (cleared)
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    SetLastError(refusal);
    return false;
}

// Opens `name` of `parent` for deletion, with the right to change its attributes where that is
// granted (a read-only entry needs it where the fallback runs).
HANDLE openForDeletion(FolderHandle parent, NameRef name, ULONG options)
{
    const HANDLE handle = openRelative(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, options);
    return handle != INVALID_HANDLE_VALUE ? handle : openRelative(parent, name, DELETE | FILE_READ_ATTRIBUTES, options);
}

bool deleteAndClose(HANDLE handle)
{
    const bool marked = deleteThrough(handle);
    return CloseHandle(handle) && marked;
}

}  // namespace

bool isRealFolderAttributes(quint32 attributes)
{
    // A junction, a volume mount point and a folder symbolic link all carry the directory and
    // the reparse-point attribute: each is a link, never entered, only ever removed itself.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool identityOf(FolderHandle folder, FileIdentity *identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(asHandle(folder), &info))
        return false;
    *identity = identityFrom(info);
    return true;
}

OpenOutcome openSubfolder(FolderHandle parent, NameRef name, FolderHandle *folder, quint32 *error)
{
    NTSTATUS status = 0;
    const HANDLE handle = openRelative(parent, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                       FILE_DIRECTORY_FILE, &status);
    if (handle == INVALID_HANDLE_VALUE) {
        if (status == NTSTATUS(0xC0000103L))  // STATUS_NOT_A_DIRECTORY
            return OpenOutcome::NotAFolder;
        *error = RtlNtStatusToDosError(status);
        return OpenOutcome::Failed;
    }
    if (!isRealFolder(handle)) {
        CloseHandle(handle);
        return OpenOutcome::NotAFolder;
    }
    *folder = reinterpret_cast<FolderHandle>(handle);
    return OpenOutcome::Opened;
}

void closeFolder(FolderHandle folder)
{
    if (folder != kNoFolder)
        CloseHandle(asHandle(folder));
}

bool readFolder(FolderHandle folder, const std::function<void(const FolderEntry &)> &visit, quint32 *error)
{
    // The entries must be 8-byte aligned, or Windows answers ERROR_NOACCESS.
    QVarLengthArray<quint64, 8 * 1024> buffer(8 * 1024);
    FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(asHandle(folder), query, buffer.data(), DWORD(buffer.size() * sizeof(quint64)))) {
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES)
                return true;
            *error = code;
            return false;
        }
        query = FileIdBothDirectoryInfo;
        const char *at = reinterpret_cast<const char *>(buffer.constData());
        for (;;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            const int units = int(entry->FileNameLength / sizeof(wchar_t));
            const wchar_t *name = entry->FileName;
            const bool dots = (units == 1 && name[0] == L'.') || (units == 2 && name[0] == L'.' && name[1] == L'.');
            if (!dots) {
                const DWORD attributes = entry->FileAttributes;
                // Qt counts a shortcut file as a link, and so does the listing.
                const bool shortcut = units > 4 && _wcsnicmp(name + units - 4, L".lnk", 4) == 0;
                const bool isFolder = attributes & FILE_ATTRIBUTE_DIRECTORY;
                visit(FolderEntry{NameRef{reinterpret_cast<const char *>(name), units * 2},
                                  isFolder ? EntryKind::Folder : EntryKind::File,
                                  (attributes & FILE_ATTRIBUTE_HIDDEN) != 0,
                                  (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || (!isFolder && shortcut)});
            }
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

bool removeEntry(FolderHandle parent, NameRef name)
{
    // No FILE_NON_DIRECTORY_FILE: a junction is a folder-like entry, and it is removed itself.
    const HANDLE handle = openForDeletion(parent, name, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (isRealFolder(handle)) {
        CloseHandle(handle);
        return false;
    }
    return deleteAndClose(handle);
}

bool removeEmptyFolder(FolderHandle parent, NameRef name, const FileIdentity &identity)
{
    // Only the folder that was emptied: something else that took its name meanwhile stays.
    const HANDLE handle = openForDeletion(parent, name, FILE_DIRECTORY_FILE);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FileIdentity found;
    if (!isRealFolder(handle, &found) || found != identity) {
        CloseHandle(handle);
        return false;
    }
    // Where entries are deleted when their last handle closes, one that an indexer or a virus
    // scanner still holds keeps the folder "not empty" for a moment: a few tries, then it stays.
    bool deleted = deleteThrough(handle);
    for (int attempt = 0; !deleted && GetLastError() == ERROR_DIR_NOT_EMPTY && attempt < kNotEmptyRetries; ++attempt) {
        Sleep(kNotEmptyRetryMs);
        deleted = deleteThrough(handle);
    }
    return CloseHandle(handle) && deleted;
}

bool entryExists(FolderHandle parent, NameRef name)
{
    NTSTATUS status = 0;
    const HANDLE handle = openRelative(parent, name, FILE_READ_ATTRIBUTES, 0, &status);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return true;
    }
    return status == NTSTATUS(0xC0000056L);  // STATUS_DELETE_PENDING: still there until closed
}

QString errorText(quint32 code)
{
    wchar_t *text = nullptr;
    const DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = size ? QString::fromWCharArray(text, int(size)).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

bool isMissing(quint32 code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

}  // namespace platform
