#include "platform/targetfolder.h"

#include "platform/winfile.h"

#include <QVector>

#include <windows.h>
#include <winternl.h>

#include <cstring>

// The argument comes from the wide command line. It is judged as typed first (what Win32 will
// make of its last component), then made a full path once, by GetFullPathNameW, which resolves a
// relative path, "." and ".." components and forward slashes as Windows does; a "\\?\" path is
// taken as it is, as Windows takes it. Every call that takes a path gets the long form of it
// (with the \\?\ prefix), which Windows passes on without the MAX_PATH limit and without
// reading anything more into it.
//
// The folder is then opened through its parent, without following a link at its name, and what
// it is and where it stands are decided on the opened folders by their identities, not on the
// spelling: no form of a path to a drive or share root gets it taken for a folder below one.

namespace platform {

using windows::ArgumentForm;
using windows::EntryClass;
using windows::SplitPath;
using windows::wide;

namespace {

// FileRenameInformation, as NtSetInformationFile takes it: the new name relative to a folder
// handle, so that the folder lands in the very root that was opened.
const auto kFileRenameInformation = FILE_INFORMATION_CLASS(10);
struct RenameInformation {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
};

QString fullPathOf(const QString &path)
{
    DWORD size = GetFullPathNameW(wide(path), 0, nullptr, nullptr);
    if (size == 0)
        return QString();
    QVector<wchar_t> buffer(int(size) + 1);
    size = GetFullPathNameW(wide(path), DWORD(buffer.size()), buffer.data(), nullptr);
    return size && size < DWORD(buffer.size()) ? QString::fromWCharArray(buffer.constData(), int(size)) : QString();
}

// The root path of the volume that holds `longPath`, as the system names it ("\\?\E:\",
// "\\?\E:\mnt\vol\" for a volume mounted in a folder); empty when it cannot say.
QString volumePathOf(const QString &longPath)
{
    QVector<wchar_t> buffer(int(longPath.size()) + 2);
    if (!GetVolumePathNameW(wide(longPath), buffer.data(), DWORD(buffer.size())))
        return QString();
    return QString::fromWCharArray(buffer.constData());
}

FolderHandle asFolder(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE ? kNoFolder : reinterpret_cast<FolderHandle>(handle);
}

HANDLE asHandle(FolderHandle folder)
{
    return folder == kNoFolder ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(folder);
}

// The name the open `folder` has as its volume knows it (an 8.3 short name or another case in
// the argument reaches the same folder), checked to lead from `parent` to that very folder;
// empty when it cannot be told.
QString ownNameOf(HANDLE folder, FolderHandle parent, const FileIdentity &identity)
{
    for (const DWORD flags : {DWORD(FILE_NAME_NORMALIZED | VOLUME_NAME_NONE), DWORD(FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)}) {
        QString final;
        if (!windows::finalPathOf(folder, flags, &final))
            continue;
        const QString name = final.section(QLatin1Char('\\'), -1);
        if (windows::classifyName(name) != ArgumentForm::Path)
            continue;
        FileIdentity found;
        quint32 error = 0;
        if (entryIdentity(parent, nameRef(nativeForm(name)), &found, &error) && found == identity)
            return name;
    }
    return QString();
}

bool isUnsupported(NTSTATUS status)
{
    return status == NTSTATUS(0xC0000002L)     // STATUS_NOT_IMPLEMENTED
        || status == NTSTATUS(0xC0000003L)     // STATUS_INVALID_INFO_CLASS
        || status == NTSTATUS(0xC000000DL)     // STATUS_INVALID_PARAMETER
        || status == NTSTATUS(0xC0000010L)     // STATUS_INVALID_DEVICE_REQUEST
        || status == NTSTATUS(0xC00000BBL);    // STATUS_NOT_SUPPORTED
}

// The state an argument of this form is refused with before anything is looked up; Folder for a
// path to be looked up.
TargetFolder::State stateOfForm(ArgumentForm form)
{
    switch (form) {
    case ArgumentForm::DriveRoot:
        return TargetFolder::State::DriveRoot;
    case ArgumentForm::DotName:
        return TargetFolder::State::DotName;
    case ArgumentForm::NotAName:
        return TargetFolder::State::NotAName;
    case ArgumentForm::Device:
        return TargetFolder::State::NotAFolder;
    case ArgumentForm::Path:
        break;
    }
    return TargetFolder::State::Folder;
}

// The entry `name` of `parent` as it is found before it is opened to be read: what it is, by its
// handle and by the parent's listing (wine resolves a Linux symbolic link when it opens it, and
// shows it as a reparse point only when it lists it), and its identity where that can be had.
struct FoundEntry {
    quint32 error = 0;  // it could not be opened at all
    EntryClass kind = EntryClass::File;
    FileIdentity identity;
    bool known = false;  // `identity` was had
};

FoundEntry lookAt(FolderHandle parent, const NativeString &name, const QString &longPath)
{
    FoundEntry entry;
    NTSTATUS status = 0;
    const HANDLE found = windows::openRelative(parent, nameRef(name), FILE_READ_ATTRIBUTES, 0, &status);
    if (found == INVALID_HANDLE_VALUE) {
        entry.error = windows::errorOf(status);
        return entry;
    }
    entry.kind = windows::classOf(found);
    WIN32_FIND_DATAW listed;
    const HANDLE find = FindFirstFileW(reinterpret_cast<LPCWSTR>(longPath.utf16()), &listed);
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
        if (windows::classifyEntry(listed.dwFileAttributes, listed.dwReserved0, true) == EntryClass::Link)
            entry.kind = EntryClass::Link;
    }
    entry.known = windows::identityOfHandle(found, &entry.identity);
    CloseHandle(found);
    return entry;
}

}  // namespace

TargetFolder::TargetFolder(const NativeString &argument)
{
    const QString text = displayForm(argument);
    currentState = stateOfForm(windows::classifyArgument(text));
    if (currentState != State::Folder)
        return;
    currentState = State::Missing;

    // A "\\?\" path is Windows' own, read by nothing in Win32; any other is read as Win32 reads it.
    const QString full = text.startsWith(QLatin1String("\\\\?\\")) ? text : fullPathOf(text);
    if (!full.isEmpty() && windows::isDevicePath(text, full)) {
        currentState = State::NotAFolder;  // "CON", "nul.txt": Win32 reads a device there
        return;
    }
    SplitPath split;
    if (full.isEmpty() || !windows::splitFullPath(full, &split)) {
        // A path that cannot be made whole may still name something: it cannot be reached.
        errorCode = full.isEmpty() ? GetLastError() : quint32(ERROR_BAD_PATHNAME);
        currentState = isMissing(errorCode) ? State::Missing : State::Unopenable;
        return;
    }
    // The rules again on the path Windows made of it.
    const int components = split.components.size();
    if (components == 0) {
        currentState = State::DriveRoot;
        return;
    }
    const QString name = split.components.last();
    const ArgumentForm nameForm = windows::classifyName(name);
    if (nameForm != ArgumentForm::Path) {
        currentState = nameForm == ArgumentForm::NotAName ? State::NotAName : State::DotName;
        return;
    }
    // The root it moves to: its drive or share, or a volume mounted in a folder on the way.
    const int rootDepth = windows::volumeRootDepth(split, volumePathOf(windows::longForm(full)));
    if (rootDepth >= components) {
        currentState = State::DriveRoot;  // the folder a volume is mounted in
        return;
    }
    ownName = nativeForm(name);
    fullPath = nativeForm(windows::joinPath(split, components));
    const QString rootPath = windows::joinPath(split, rootDepth);
    relocated = rootPath + (rootDepth > 0 ? QStringLiteral("\\") : QString()) + name;
    standsAtDriveRoot = components - 1 == rootDepth;

    // The folder it stands in is reached as Windows reaches it, through links on the way; the
    // folder itself is opened through it, never through a link at its own name.
    driveRoot = asFolder(windows::openPath(windows::longForm(rootPath), windows::kFolderAccess, false));
    const HANDLE parent = windows::openPath(windows::longForm(windows::joinPath(split, components - 1)), windows::kFolderAccess, false);
    if (parent == INVALID_HANDLE_VALUE) {
        errorCode = GetLastError();
        currentState = isMissing(errorCode) ? State::Missing : State::Unopenable;
        return;
    }
    parentFolder = asFolder(parent);

    const FoundEntry found = lookAt(parentFolder, ownName, windows::longForm(windows::joinPath(split, components)));
    if (found.error) {
        errorCode = found.error;
        currentState = isMissing(errorCode) ? State::Missing : State::Unopenable;
        return;
    }
    const EntryClass kind = found.kind;
    if (kind == EntryClass::Link) {
        currentState = State::Link;
        return;
    }
    if (kind == EntryClass::MountPoint) {
        currentState = State::DriveRoot;  // another volume lies there
        return;
    }
    if (kind == EntryClass::File) {
        currentState = State::NotAFolder;
        return;
    }

    // Opened again to be read, and checked to be the folder that was looked at.
    NTSTATUS status = 0;
    const HANDLE folder = windows::openRelative(parentFolder, nameRef(ownName), windows::kFolderAccess, FILE_DIRECTORY_FILE, &status);
    if (folder == INVALID_HANDLE_VALUE) {
        errorCode = windows::errorOf(status);
        currentState = isMissing(errorCode) ? State::Missing : State::Unopenable;
        return;
    }
    openFolder = asFolder(folder);
    if (!found.known || !windows::identityOfHandle(folder, &identity) || identity != found.identity
        || windows::classOf(folder) != EntryClass::Folder) {
        closeFolder();
        currentState = State::Link;  // something else took its name between the two looks
        return;
    }
    // It goes to the root under the name it has, not as the argument spelt it: moved under its
    // short name ("PHOT~4RV"), it would keep that as its only name, and a run stopped there
    // would leave it under a name nobody gave it.
    const QString own = ownNameOf(folder, parentFolder, identity);
    if (!own.isEmpty() && own != name) {
        ownName = nativeForm(own);
        split.components.last() = own;
        fullPath = nativeForm(windows::joinPath(split, components));
        relocated = rootPath + (rootDepth > 0 ? QStringLiteral("\\") : QString()) + own;
    }
    // A root is a root however it was spelt: the folder itself must not be one, and where its
    // parent is one there is nothing to move.
    if (windows::isVolumeRoot(folder, identity, asHandle(driveRoot))) {
        closeFolder();
        currentState = State::DriveRoot;
        return;
    }
    FileIdentity parentIdentity;
    if (!standsAtDriveRoot && windows::identityOfHandle(parent, &parentIdentity))
        standsAtDriveRoot = windows::isVolumeRoot(parent, parentIdentity, asHandle(driveRoot));
    currentState = State::Folder;
}

bool TargetFolder::moveToDriveRoot(quint32 *error)
{
    if (currentState != State::Folder) {
        *error = errorCode ? errorCode : quint32(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (standsAtDriveRoot) {
        *error = ERROR_ALREADY_EXISTS;  // it is where it would go
        return false;
    }
    if (driveRoot == kNoFolder) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    // The folder opened once more, for the rename, and only if it is still the folder that was
    // opened: the rename then moves that very folder, whatever took its name meanwhile.
    NTSTATUS status = 0;
    const HANDLE moving = windows::openRelative(parentFolder, nameRef(ownName), DELETE | FILE_READ_ATTRIBUTES,
                                                FILE_DIRECTORY_FILE, &status);
    if (moving == INVALID_HANDLE_VALUE) {
        *error = windows::errorOf(status);
        return false;
    }
    FileIdentity found;
    if (!windows::identityOfHandle(moving, &found) || found != identity) {
        CloseHandle(moving);
        *error = 0;
        return false;
    }
    // Never replacing what stands there; a rename never crosses volumes (STATUS_NOT_SAME_DEVICE).
    // A move within a volume keeps the folder's security descriptor.
    QVector<quint64> buffer(int((sizeof(RenameInformation) + size_t(ownName.size())) / sizeof(quint64)) + 1);
    auto *rename = reinterpret_cast<RenameInformation *>(buffer.data());
    rename->replaceIfExists = FALSE;
    rename->rootDirectory = asHandle(driveRoot);
    rename->fileNameLength = ULONG(ownName.size());
    std::memcpy(rename->fileName, ownName.constData(), size_t(ownName.size()));
    IO_STATUS_BLOCK io;
    status = NtSetInformationFile(moving, &io, rename, ULONG(buffer.size() * sizeof(quint64)), kFileRenameInformation);
    CloseHandle(moving);
    const QString from = displayForm(fullPath);
    if (status < 0 && isUnsupported(status)) {
        // A file system that takes no rename relative to a folder handle: by path, without
        // MOVEFILE_* flags, which neither replaces an existing destination nor copies a folder
        // to another volume. What arrived is checked below.
        if (!MoveFileW(wide(windows::longForm(from)), wide(windows::longForm(relocated)))) {
            *error = GetLastError();
            return false;
        }
    } else if (status < 0) {
        *error = windows::errorOf(status);
        return false;
    }
    // The folder opened again at its new place: wine resolves names relative to a handle by the
    // path the handle was opened with, so the old handle would lead to the old place there. It
    // must be the folder that was moved; FAT and exFAT derive a file's identity from where it
    // stands, so there any real folder that arrived is it.
    const HANDLE reopened = windows::openRelative(driveRoot, nameRef(ownName), windows::kFolderAccess, FILE_DIRECTORY_FILE, &status);
    FileIdentity arrived;
    const bool accepted = reopened != INVALID_HANDLE_VALUE && windows::identityOfHandle(reopened, &arrived)
        && windows::acceptMovedFolder(arrived == identity, windows::classOf(reopened) == EntryClass::Folder,
                                      windows::fileSystemOf(reopened));
    if (!accepted) {
        // Something else stands there now. The folder that was opened stays the one worked on,
        // and its removal at the end, which checks its identity, leaves whatever this is alone.
        if (reopened != INVALID_HANDLE_VALUE)
            CloseHandle(reopened);
        *error = 0;
        return false;
    }
    closeFolder();
    openFolder = asFolder(reopened);
    identity = arrived;
    fullPath = nativeForm(relocated);
    HANDLE root = INVALID_HANDLE_VALUE;
    if (DuplicateHandle(GetCurrentProcess(), asHandle(driveRoot), GetCurrentProcess(), &root, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        platform::closeFolder(parentFolder);
        parentFolder = asFolder(root);
    }
    standsAtDriveRoot = true;
    return true;
}

NativeString TargetFolder::placeNative() const
{
    return fullPath;
}

bool TargetFolder::restoreMode(quint32 *error)
{
    // The move changes nothing to put back: Windows keeps a moved folder's security descriptor.
    if (error)
        *error = 0;
    return true;
}

}  // namespace platform
