#include "platform/driveroot.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace platform {

namespace {

// "E:\a\b\" -> "E:\a\b", but "E:\" stays as it is: a trailing separator would make QFileInfo
// look at the link's target.
QString withoutTrailingSeparators(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 3 && (trimmed.endsWith(QLatin1Char('\\')) || trimmed.endsWith(QLatin1Char('/'))))
        trimmed.chop(1);
    return trimmed;
}

}  // namespace

QString driveRootOf(const QString &path)
{
    return path.mid(0, 3);
}

bool isDriveRoot(const QString &path)
{
    return QDir(path).dirName().isEmpty() || QFileInfo(path).isRoot();
}

bool isLink(const QString &path)
{
    // Qt 5 does not count junctions (and volume mount points, which are junctions too) as
    // symbolic links; the reparse-point attribute covers those, symbolic links, and every other
    // kind of reparse point.
    const QString native = QDir::toNativeSeparators(withoutTrailingSeparators(path));
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(native.utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace platform
