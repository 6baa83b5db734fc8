#include "platform/logfile.h"

#include "platform/folderhandle.h"

#include <fcntl.h>
#include <io.h>

#include <windows.h>

// The run log is opened by handle so that what it is can be checked before anything is written:
// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction at that name itself, never what
// it leads to, and the checks on the handle refuse it; a file with other hard links would carry
// the records to a name outside the working directory. Append-only access makes every write go
// to the end, whatever else writes to the file meanwhile.

namespace platform {

bool openLogFile(const QString &fileName, QFile *file, QString *why)
{
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(fileName.utf16()), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *why = errorText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
        CloseHandle(handle);
        *why = QStringLiteral("it is not a plain file");
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        CloseHandle(handle);
        *why = QStringLiteral("it is a link; a link is never written through");
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(handle);
        *why = QStringLiteral("it is a folder");
        return false;
    }
    if (info.nNumberOfLinks != 1) {
        CloseHandle(handle);
        *why = QStringLiteral("it has other hard links, whose file would get the records too");
        return false;
    }
    // Binary at the C runtime's level: Qt's text mode already writes CR LF, and a text-mode
    // descriptor would make that CR CR LF.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (fd < 0) {
        CloseHandle(handle);
        *why = QStringLiteral("no file descriptor for it");
        return false;
    }
    _setmode(fd, _O_BINARY);
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        *why = file->errorString();
        _close(fd);
        return false;
    }
    return true;
}

QLatin1String textLineEnd()
{
    return QLatin1String("\r\n");
}

}  // namespace platform
