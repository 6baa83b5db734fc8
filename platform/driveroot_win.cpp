#include "platform/driveroot.h"

#include <QDir>
#include <QFileInfo>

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
    // symbolic links, so both are asked for.
    const QFileInfo info(withoutTrailingSeparators(path));
    return info.isSymLink() || info.isJunction();
}

}  // namespace platform
