#include "platform/folderhandle.h"

#include "platform/winfile.h"

#include <QVarLengthArray>
#include <QVector>

#include <cstring>

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

// Every entry is opened relative to its parent's handle (NtOpenFile with RootDirectory), with
// FILE_OPEN_REPARSE_POINT so that a junction, symbolic link or mount point is opened itself and
// never followed. Whether an opened entry is a real folder is read from the opened handle, and
// deletion goes through that handle, so no name is looked up twice.

namespace platform {

using windows::EntryClass;

namespace windows {

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

quint32 errorOf(NTSTATUS status)
{
    return quint32(RtlNtStatusToDosError(status));
}

}  // namespace windows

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

const NTSTATUS kStatusNotADirectory = NTSTATUS(0xC0000103L);

// What a removal of files only answers for a real folder at the name: "An operation is not
// supported on a directory" (newer than the headers here).
const DWORD kErrorDirectoryNotSupported = 336;
// ERROR_STOPPED_ON_SYMLINK, which mingw's headers lack: "The create operation stopped after
// reaching a symbolic link".
const DWORD kErrorStoppedOnLink = 681;

// The reparse data of a junction or volume mount point, as FSCTL_GET_REPARSE_POINT returns it.
struct MountPointReparseData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteNameOffset;  // in bytes, into `path`
    WORD substituteNameLength;
    WORD printNameOffset;
    WORD printNameLength;
    WCHAR path[1];
};
const quint32 kTagMountPoint = 0xA0000003;
const int kMostReparseData = 16 * 1024;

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

// Deletes what `handle` is open on: at once, and even when read-only, where Windows knows POSIX
// semantics (Windows 10 1709 and later, on NTFS). Where the extended class itself is unknown
// (FAT and exFAT, older Windows, wine) the entry goes when its last handle closes (`*deferred`),
// and a read-only one loses that attribute first, through the same handle; if it still cannot
// be deleted, the attribute is put back. Any other refusal (in use, access denied, not empty) is
// the answer. The caller has made sure that a read-only entry has no other hard link, whose
// attribute this would change too.
bool deleteThrough(HANDLE handle, bool *deferred)
{
    *deferred = false;
    DispositionInfoEx disposition{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &disposition, sizeof disposition))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
        return false;
    *deferred = true;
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
HANDLE openForDeletion(FolderHandle parent, NameRef name, ULONG options, NTSTATUS *status)
{
    const HANDLE handle = windows::openRelative(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, options, status);
    return handle != INVALID_HANDLE_VALUE ? handle : windows::openRelative(parent, name, DELETE | FILE_READ_ATTRIBUTES, options, status);
}

// After a deletion that takes effect when the last handle closes: 0 when the name is gone now,
// otherwise why it is not. Another process holding the entry open (a scanner, an indexer) keeps
// it there, pending, until it lets go; that is not "deleted".
quint32 stillThere(FolderHandle parent, NameRef name, const FileIdentity &deleted)
{
    NTSTATUS status = 0;
    const HANDLE handle = windows::openRelative(parent, name, FILE_READ_ATTRIBUTES, 0, &status);
    if (handle == INVALID_HANDLE_VALUE) {
        if (status == windows::kStatusDeletePending)
            return ERROR_DELETE_PENDING;
        const quint32 code = windows::errorOf(status);
        return isMissing(code) ? 0 : code;
    }
    FileIdentity found;
    const bool same = windows::identityOfHandle(handle, &found) && found == deleted;
    CloseHandle(handle);
    return same ? ERROR_DELETE_PENDING : ERROR_FILE_EXISTS;
}

// Sets the read-only attribute of `name` of `parent` again, if it still is the file `identity`.
void restoreReadOnly(FolderHandle parent, NameRef name, const FileIdentity &identity)
{
    const HANDLE handle = windows::openRelative(parent, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    FileIdentity found;
    FILE_BASIC_INFO basic;
    if (windows::identityOfHandle(handle, &found) && found == identity
        && GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        basic.FileAttributes = (basic.FileAttributes & ~DWORD(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_READONLY;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    CloseHandle(handle);
}

// True when the entry opened at `name` in `parent` is known to stand elsewhere: the system's path
// for it is not the folder's path and that name. Windows opens a link itself (the open asks for
// the reparse point), so this holds only where an open follows a link without saying so: wine,
// for a Linux symbolic link to a file, which it lists as a plain file and opens as the file it
// leads to, and then deletes that file. Where either path cannot be had, nothing is known.
bool leadsElsewhere(FolderHandle parent, NameRef name, HANDLE opened)
{
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    QString folderPath;
    QString entryPath;
    if (!windows::finalPathOf(asHandle(parent), flags, &folderPath) || !windows::finalPathOf(opened, flags, &entryPath))
        return false;
    const Units units = unitsOf(name);
    if (!folderPath.endsWith(QLatin1Char('\\')))
        folderPath += QLatin1Char('\\');
    folderPath += QString::fromWCharArray(units.constData(), units.size());
    return folderPath.compare(entryPath, Qt::CaseInsensitive) != 0;
}

// One try at removing a file or link: 0 when it is gone, the system's code otherwise.
quint32 removeEntryOnce(FolderHandle parent, NameRef name)
{
    // No FILE_NON_DIRECTORY_FILE: a junction is a folder-like entry, and it is removed itself.
    NTSTATUS status = 0;
    const HANDLE handle = openForDeletion(parent, name, 0, &status);
    if (handle == INVALID_HANDLE_VALUE)
        return windows::errorOf(status);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        const quint32 code = GetLastError();
        CloseHandle(handle);
        return code;
    }
    const EntryClass kind = windows::classOf(handle);
    if (kind == EntryClass::Folder || kind == EntryClass::MountPoint) {
        CloseHandle(handle);
        return kErrorDirectoryNotSupported;
    }
    // Deleted through this handle, the file it stands for goes: never one outside the folder.
    if (leadsElsewhere(parent, name, handle)) {
        CloseHandle(handle);
        return kErrorStoppedOnLink;
    }
    // The read-only attribute belongs to the file, not to a name: clearing it, or deleting
    // past it, would leave the file's other names outside the tree writable or without the
    // protection their owner gave them.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && info.nNumberOfLinks > 1) {
        CloseHandle(handle);
        return ERROR_ACCESS_DENIED;
    }
    bool deferred = false;
    const bool marked = deleteThrough(handle, &deferred);
    const quint32 refusal = marked ? 0 : GetLastError();
    CloseHandle(handle);
    if (!marked)
        return refusal;
    FileIdentity identity{info.dwVolumeSerialNumber, quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    const quint32 left = deferred ? stillThere(parent, name, identity) : 0;
    // The fallback cleared a read-only bit for a deletion that did not happen (the file is
    // held, or the system refused at the close): it stays protected as it was.
    if (left != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        restoreReadOnly(parent, name, identity);
    return left;
}

// One try at removing an emptied folder: 0 when it is gone, the system's code otherwise, and
// `*replaced` when something else stands at its name.
quint32 removeEmptyFolderOnce(FolderHandle parent, NameRef name, const FileIdentity &identity, bool *replaced)
{
    NTSTATUS status = 0;
    const HANDLE handle = openForDeletion(parent, name, FILE_DIRECTORY_FILE, &status);
    if (handle == INVALID_HANDLE_VALUE) {
        *replaced = status == kStatusNotADirectory;
        return windows::errorOf(status);
    }
    FileIdentity found;
    if (windows::classOf(handle) != EntryClass::Folder || !windows::identityOfHandle(handle, &found) || found != identity) {
        CloseHandle(handle);
        *replaced = true;
        return 0;
    }
    // A folder marked for deletion goes when its last handle closes, which may be the caller's
    // own (the work folder is held open until the very end): it counts as removed here, and the
    // caller tells whether it went by looking for its name once it has let go of it. Whatever
    // another process keeps inside a folder keeps the folder above it from going, and that one
    // is reported.
    bool deferred = false;
    const bool marked = deleteThrough(handle, &deferred);
    const quint32 refusal = marked ? 0 : GetLastError();
    CloseHandle(handle);
    return refusal;
}

}  // namespace

namespace windows {

HANDLE openRelative(FolderHandle parent, NameRef name, ACCESS_MASK access, ULONG options, NTSTATUS *status)
{
    NTSTATUS ignored = 0;
    NTSTATUS &result = status ? *status : ignored;
    Units units = unitsOf(name);
    if (!isPlainName(units)) {
        result = windows::kStatusObjectNameInvalid;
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
                        options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT);
    return result >= 0 ? handle : INVALID_HANDLE_VALUE;
}

HANDLE openPath(const QString &longPath, DWORD access, bool linkItself)
{
    return CreateFileW(wide(longPath), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (linkItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

EntryClass classOf(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        // Without the tag a reparse point is taken for a link, and a folder-like one for a mount
        // point: neither is entered, and a mount point is not removed either.
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle, &info))
            return EntryClass::Link;
        tag.FileAttributes = info.dwFileAttributes;
        tag.ReparseTag = kTagMountPoint;
        return classifyEntry(tag.FileAttributes, tag.ReparseTag, true);
    }
    bool volume = false;
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && tag.ReparseTag == kTagMountPoint) {
        // A junction and a volume mount point differ only in where they lead. What cannot be
        // read is taken for a mount point: left standing, with a warning.
        QVector<quint64> buffer(kMostReparseData / int(sizeof(quint64)));
        DWORD returned = 0;
        volume = true;
        if (DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), DWORD(kMostReparseData), &returned, nullptr)
            && returned >= offsetof(MountPointReparseData, path)) {
            const auto *data = reinterpret_cast<const MountPointReparseData *>(buffer.constData());
            const int end = int(offsetof(MountPointReparseData, path)) + data->substituteNameOffset + data->substituteNameLength;
            if (end <= int(returned)) {
                const auto *name = reinterpret_cast<const wchar_t *>(reinterpret_cast<const char *>(data->path) + data->substituteNameOffset);
                volume = isVolumeTarget(QString::fromWCharArray(name, data->substituteNameLength / 2));
            }
        }
    }
    return classifyEntry(tag.FileAttributes, tag.ReparseTag, volume);
}

bool identityOfHandle(HANDLE handle, FileIdentity *identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    *identity = FileIdentity{info.dwVolumeSerialNumber, quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return true;
}

bool finalPathOf(HANDLE handle, DWORD flags, QString *path)
{
    QVector<wchar_t> buffer(512);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()), flags);
        if (length == 0)
            return false;
        if (length < DWORD(buffer.size())) {
            *path = QString::fromWCharArray(buffer.constData(), int(length));
            return true;
        }
        buffer.resize(int(length) + 1);  // too small: `length` is the size it needs
    }
    return false;
}

bool isVolumeRoot(HANDLE handle, const FileIdentity &identity, HANDLE knownRoot)
{
    FileIdentity root;
    if (knownRoot != INVALID_HANDLE_VALUE && knownRoot != nullptr && identityOfHandle(knownRoot, &root) && root == identity)
        return true;
    // Whatever the spelling that led here, the system's own path for the folder tells whether
    // it is a root: by its volume's name where it has one, by drive or share otherwise.
    for (const DWORD flags : {DWORD(FILE_NAME_NORMALIZED | VOLUME_NAME_GUID), DWORD(FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)}) {
        QString final;
        SplitPath split;
        if (!finalPathOf(handle, flags, &final) || !splitFullPath(final, &split))
            continue;
        if (split.components.isEmpty())
            return true;
        const HANDLE opened = openPath(longForm(split.root), FILE_READ_ATTRIBUTES | SYNCHRONIZE, false);
        if (opened == INVALID_HANDLE_VALUE)
            continue;
        const bool same = identityOfHandle(opened, &root) && root == identity;
        CloseHandle(opened);
        if (same)
            return true;
    }
    return false;
}

QString fileSystemOf(HANDLE handle)
{
    wchar_t name[MAX_PATH + 1];
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
        return QString();
    return QString::fromWCharArray(name);
}

}  // namespace windows

bool isRealFolderAttributes(quint32 attributes)
{
    // Without the reparse tag every reparse point counts as a link: a junction, a volume mount
    // point and a folder symbolic link all carry the directory and the reparse-point attribute,
    // and none of them is entered. What is read from a handle or a listing has the tag, and
    // goes through classifyEntry instead.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool identityOf(FolderHandle folder, FileIdentity *identity)
{
    return windows::identityOfHandle(asHandle(folder), identity);
}

OpenOutcome openSubfolder(FolderHandle parent, NameRef name, FolderHandle *folder, quint32 *error)
{
    NTSTATUS status = 0;
    const HANDLE handle = windows::openRelative(parent, name, windows::kFolderAccess, FILE_DIRECTORY_FILE, &status);
    if (handle == INVALID_HANDLE_VALUE) {
        if (status == kStatusNotADirectory)
            return OpenOutcome::NotAFolder;
        *error = windows::errorOf(status);
        return OpenOutcome::Failed;
    }
    switch (windows::classOf(handle)) {
    case EntryClass::Folder:
        *folder = reinterpret_cast<FolderHandle>(handle);
        return OpenOutcome::Opened;
    case EntryClass::MountPoint:
        CloseHandle(handle);
        return OpenOutcome::OtherFilesystem;
    case EntryClass::File:
    case EntryClass::Link:
        break;
    }
    CloseHandle(handle);
    return OpenOutcome::NotAFolder;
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
                // For a reparse point the listing puts its tag where the extended attributes'
                // size would be. A mount-point tag may be a junction or a volume: that is told
                // when it is opened, so it is listed as a folder to enter.
                const quint32 tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? quint32(entry->EaSize) : 0;
                const EntryClass kind = windows::classifyEntry(attributes, tag, true);
                const bool isFolder = attributes & FILE_ATTRIBUTE_DIRECTORY;
                // Qt counts a shortcut file as a link, and so does the listing.
                const bool shortcut = !isFolder && units > 4 && _wcsnicmp(name + units - 4, L".lnk", 4) == 0;
                visit(FolderEntry{NameRef{reinterpret_cast<const char *>(name), units * 2},
                                  isFolder ? EntryKind::Folder : EntryKind::File,
                                  (attributes & FILE_ATTRIBUTE_HIDDEN) != 0,
                                  kind == EntryClass::Link || shortcut, quint64(entry->FileId.QuadPart)});
            }
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

bool removeEntry(FolderHandle parent, NameRef name, quint32 *error)
{
    for (int attempt = 0;; ++attempt) {
        const quint32 code = removeEntryOnce(parent, name);
        if (code == 0)
            return true;
        // A scanner or an indexer that opened the file without sharing its deletion lets go of
        // it a moment later.
        const int delay = windows::deletionRetryDelay(code, attempt);
        if (delay < 0) {
            *error = code;
            return false;
        }
        Sleep(DWORD(delay));
    }
}

bool removeEmptyFolder(FolderHandle parent, NameRef name, const FileIdentity &identity, quint32 *error)
{
    // Only the folder that was emptied: something else that took its name meanwhile stays.
    // Where entries are deleted when their last handle closes, one that an indexer or a virus
    // scanner still holds keeps the folder "not empty" for a moment: a few tries, then it stays.
    for (int attempt = 0;; ++attempt) {
        bool replaced = false;
        const quint32 code = removeEmptyFolderOnce(parent, name, identity, &replaced);
        if (code == 0 && !replaced)
            return true;
        const int delay = replaced ? -1 : windows::deletionRetryDelay(code, attempt);
        if (delay < 0) {
            *error = replaced ? 0 : code;
            return false;
        }
        Sleep(DWORD(delay));
    }
}

bool entryIdentity(FolderHandle parent, NameRef name, FileIdentity *identity, quint32 *error)
{
    // Reading attributes is all an identity needs: no right to the entry's content, nothing that
    // keeps others from opening, renaming or deleting it meanwhile.
    NTSTATUS status = 0;
    const HANDLE handle = windows::openRelative(parent, name, FILE_READ_ATTRIBUTES, 0, &status);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = windows::errorOf(status);
        return false;
    }
    const bool known = windows::identityOfHandle(handle, identity);
    if (!known)
        *error = GetLastError();
    CloseHandle(handle);
    return known;
}

qint64 entryBytes(FolderHandle parent, NameRef name)
{
    const HANDLE handle = windows::openRelative(parent, name, FILE_READ_ATTRIBUTES, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    FILE_STANDARD_INFO info;
    const bool known = GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info);
    CloseHandle(handle);
    return known && info.NumberOfLinks <= 1 ? qint64(info.AllocationSize.QuadPart) : 0;
}

bool folderRemoved(FolderHandle folder)
{
    FILE_STANDARD_INFO info;
    return folder != kNoFolder && GetFileInformationByHandleEx(asHandle(folder), FileStandardInfo, &info, sizeof info)
        && (info.DeletePending || info.NumberOfLinks == 0);
}

quint32 missingCode()
{
    return ERROR_PATH_NOT_FOUND;
}

bool entryExists(FolderHandle parent, NameRef name)
{
    // Only "no such name" means gone: a name that cannot be opened for any other reason (access
    // denied, deletion pending, a name the system refuses) may still be there.
    NTSTATUS status = 0;
    const HANDLE handle = windows::openRelative(parent, name, FILE_READ_ATTRIBUTES, 0, &status);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return true;
    }
    return status == windows::kStatusObjectNameInvalid || !isMissing(windows::errorOf(status));
}

namespace {

// True when the full path `path` names the file of `handle` now (not a link to it).
bool namesHandle(const QString &path, HANDLE handle)
{
    FileIdentity own;
    FileIdentity named;
    const HANDLE itself = windows::openPath(windows::longForm(path), FILE_READ_ATTRIBUTES | SYNCHRONIZE, true);
    if (itself == INVALID_HANDLE_VALUE)
        return false;
    const bool same = windows::identityOfHandle(itself, &named) && windows::identityOfHandle(handle, &own) && named == own;
    CloseHandle(itself);
    return same;
}

}  // namespace

bool openParentFolder(FolderHandle folder, FolderHandle *parent)
{
    // The system's path for the folder as it stands now, by its volume's name where it has one
    // (a volume mounted in a folder is then its own root), by drive or share otherwise; its
    // parent opened itself, never through a link that took its place. The caller checks that it
    // is the folder it expects.
    for (const DWORD flags : {DWORD(FILE_NAME_NORMALIZED | VOLUME_NAME_GUID), DWORD(FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)}) {
        QString final;
        windows::SplitPath split;
        if (!windows::finalPathOf(asHandle(folder), flags, &final) || !windows::splitFullPath(final, &split))
            continue;
        if (split.components.isEmpty())
            return false;  // the root of its volume: nothing above it
        // The path must name this folder now: wine gives the path a handle was opened by, however
        // the folder was moved since, and the folder above that path is not the one above it.
        if (!namesHandle(final, asHandle(folder)))
            continue;
        const HANDLE up = windows::openPath(windows::longForm(windows::joinPath(split, split.components.size() - 1)),
                                            windows::kFolderAccess, true);
        if (up == INVALID_HANDLE_VALUE)
            continue;
        *parent = reinterpret_cast<FolderHandle>(up);
        return true;
    }
    return false;
}

bool liesWithin(FolderHandle folder, const FileIdentity &outer)
{
    // From the folder up to the root of its volume, folder by folder, each compared by identity:
    // no spelling of either path decides it. The caller's handle stays open.
    FileIdentity identity;
    if (windows::identityOfHandle(asHandle(folder), &identity) && identity == outer)
        return true;
    FolderHandle up = kNoFolder;
    HANDLE current = openParentFolder(folder, &up) ? asHandle(up) : INVALID_HANDLE_VALUE;
    for (int level = 0; current != INVALID_HANDLE_VALUE && level < 32768; ++level) {
        if (windows::identityOfHandle(current, &identity) && identity == outer) {
            CloseHandle(current);
            return true;
        }
        const bool climbed = openParentFolder(reinterpret_cast<FolderHandle>(current), &up);
        CloseHandle(current);
        current = climbed ? asHandle(up) : INVALID_HANDLE_VALUE;
    }
    if (current != INVALID_HANDLE_VALUE)
        CloseHandle(current);
    return false;
}

bool holdsWorkingDirectory(FolderHandle folder)
{
    FileIdentity target;
    if (!identityOf(folder, &target))
        return false;
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return false;
    QVector<wchar_t> buffer(int(size) + 1);
    const DWORD length = GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
    if (length == 0 || length >= DWORD(buffer.size()))
        return false;
    const HANDLE here = windows::openPath(windows::longForm(QString::fromWCharArray(buffer.constData(), int(length))),
                                          windows::kFolderAccess, false);
    if (here == INVALID_HANDLE_VALUE)
        return false;
    const bool inside = liesWithin(reinterpret_cast<FolderHandle>(here), target);
    CloseHandle(here);
    return inside;
}

QString errorText(quint32 code)
{
    // kestrin's own refusal: the system's text (where it has one) speaks of an open.
    if (code == kErrorStoppedOnLink)
        return QStringLiteral("a link to a file elsewhere (it is not followed, and not deleted through)");
    if (code == kErrorDirectoryNotSupported)
        return QStringLiteral("a folder, or another volume mounted there, where a file was looked for");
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

bool isFolderAtName(quint32 code)
{
    return code == kErrorDirectoryNotSupported;
}

}  // namespace platform
