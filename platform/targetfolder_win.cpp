#include "platform/targetfolder.h"

#include <windows.h>

// The argument comes from the wide command line, and every call that takes a path gets the long
// form of it (with the \\?\ prefix), which Windows passes on without the MAX_PATH limit and
// without reinterpreting it. The full path is made once, by GetFullPathNameW, which also
// resolves a relative path, "." and ".." components and forward slashes as Windows does.

namespace platform {

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// "E:\a" -> "\\?\E:\a"; "\\server\share\a" -> "\\?\UNC\server\share\a".
QString longForm(const QString &full)
{
    if (full.startsWith(QLatin1String("\\\\?\\")) || full.startsWith(QLatin1String("\\\\.\\")))
        return full;
    if (full.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + full.mid(2);
    return QStringLiteral("\\\\?\\") + full;
}

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

QString fullPathOf(const QString &path)
{
    DWORD size = GetFullPathNameW(wide(path), 0, nullptr, nullptr);
    if (size == 0)
        return QString();
    QVector<wchar_t> buffer(int(size) + 1);
    size = GetFullPathNameW(wide(path), DWORD(buffer.size()), buffer.data(), nullptr);
    return size ? QString::fromWCharArray(buffer.constData(), int(size)) : QString();
}

// The root of the volume that holds `full`, ending in a separator: "E:\", a folder a volume is
// mounted in, "\\server\share\". Where Windows cannot say, the drive or share the path starts with.
QString volumeRootOf(const QString &full)
{
    // Asked with the long form first, so that a path beyond MAX_PATH is answered too; the answer
    // comes back in the form it was asked in.
    const QString asked = longForm(full);
    QVector<wchar_t> buffer(int(asked.size()) + 2);
    if (GetVolumePathNameW(wide(asked), buffer.data(), DWORD(buffer.size()))) {
        const QString root = QString::fromWCharArray(buffer.constData());
        if (root.startsWith(QLatin1String("\\\\?\\UNC\\")))
            return QStringLiteral("\\\\") + root.mid(8);
        if (root.startsWith(QLatin1String("\\\\?\\")) && !full.startsWith(QLatin1String("\\\\?\\")))
            return root.mid(4);
        return root;
    }
    if (GetVolumePathNameW(wide(full), buffer.data(), DWORD(buffer.size())))
        return QString::fromWCharArray(buffer.constData());
    if (full.startsWith(QLatin1String("\\\\"))) {
        const int share = full.indexOf(QLatin1Char('\\'), full.indexOf(QLatin1Char('\\'), 2) + 1);
        return share < 0 ? full + QLatin1Char('\\') : full.left(share + 1);
    }
    return full.left(3);
}

HANDLE openByPath(const QString &full, DWORD access)
{
    return CreateFileW(wide(longForm(full)), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

FolderHandle openFolderByPath(const QString &full)
{
    const HANDLE handle = openByPath(full, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    return handle == INVALID_HANDLE_VALUE ? kNoFolder : reinterpret_cast<FolderHandle>(handle);
}

// "E:\a\b" -> "E:\a"; "E:\a" -> "E:\".
QString parentOf(const QString &full)
{
    const int separator = full.lastIndexOf(QLatin1Char('\\'));
    return separator <= 2 ? full.left(separator + 1) : full.left(separator);
}

}  // namespace

TargetFolder::TargetFolder(const NativeString &argument)
{
    QString text = displayForm(argument);
    const bool endsInSeparator = !text.isEmpty() && isSeparator(text.back());
    while (!text.isEmpty() && isSeparator(text.back()))
        text.chop(1);
    // A bare drive ("E:") means that drive's current folder, as "." does; "E:\" is the drive.
    const bool bareDrive = text.size() == 2 && text.at(1) == QLatin1Char(':');
    if (text.isEmpty() || (bareDrive && endsInSeparator)) {
        currentState = State::DriveRoot;
        return;
    }
    int separator = text.size() - 1;
    while (separator >= 0 && !isSeparator(text.at(separator)) && !(separator == 1 && text.at(1) == QLatin1Char(':')))
        --separator;
    const QString lastComponent = text.mid(separator + 1);
    if (bareDrive || lastComponent.isEmpty() || lastComponent == QLatin1String(".") || lastComponent == QLatin1String("..")) {
        currentState = State::DotName;
        return;
    }

    QString full = fullPathOf(text);
    while (full.size() > 3 && isSeparator(full.back()))
        full.chop(1);
    if (full.isEmpty()) {
        currentState = State::Missing;
        errorCode = GetLastError();
        return;
    }
    const QString volume = volumeRootOf(full);
    if (QString::compare(full + QLatin1Char('\\'), volume, Qt::CaseInsensitive) == 0
        || QString::compare(full, volume, Qt::CaseInsensitive) == 0) {
        currentState = State::DriveRoot;
        return;
    }
    const QString name = full.mid(full.lastIndexOf(QLatin1Char('\\')) + 1);
    ownName = nativeForm(name);
    fullPath = nativeForm(full);
    relocated = volume + name;

    const DWORD attributes = GetFileAttributesW(wide(longForm(full)));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        currentState = State::Missing;
        errorCode = GetLastError();
        return;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        currentState = State::Link;
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        currentState = State::NotAFolder;
        return;
    }
    openFolder = openFolderByPath(full);
    FileIdentity ignored;
    if (openFolder == kNoFolder) {
        currentState = State::Unopenable;
        errorCode = GetLastError();
        return;
    }
    // Decided on the open folder: a link put in its place since the look above is not taken.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(openFolder), &info)
        || !isRealFolderAttributes(info.dwFileAttributes)) {
        closeFolder();
        currentState = State::Link;
        return;
    }
    identityOf(openFolder, &identity);
    parentFolder = openFolderByPath(parentOf(full));
    currentState = State::Folder;
}

bool TargetFolder::moveToDriveRoot(quint32 *error)
{
    if (currentState != State::Folder) {
        *error = errorCode;
        return false;
    }
    // Without MOVEFILE_* flags MoveFileW neither replaces an existing destination nor copies a
    // folder to another volume. A move within a volume keeps the folder's security descriptor.
    const QString from = displayForm(fullPath);
    if (!MoveFileW(wide(longForm(from)), wide(longForm(relocated)))) {
        *error = GetLastError();
        return false;
    }
    fullPath = nativeForm(relocated);
    // The folder opened again at its new place, if it is the same folder: wine resolves names
    // relative to a handle by the path the handle was opened with, so the old handle would
    // lead to the old place there.
    const FolderHandle reopened = openFolderByPath(relocated);
    FileIdentity found;
    if (reopened != kNoFolder && identityOf(reopened, &found) && found == identity) {
        closeFolder();
        openFolder = reopened;
    } else {
        platform::closeFolder(reopened);
    }
    const FolderHandle root = openFolderByPath(parentOf(relocated));
    if (root != kNoFolder) {
        platform::closeFolder(parentFolder);
        parentFolder = root;
    }
    return true;
}

}  // namespace platform
