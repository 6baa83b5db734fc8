/*
 * Answers questions about mount points and links by asking the filesystem on each call, with no
 * state kept between calls.
 */
#include "platform/driveroot.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <sys/stat.h>

namespace platform {

namespace {

// lstat-based existence: a dangling link still exists as a name.
bool nameExists(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// "/a/b/" -> "/a/b", but "/" stays "/": lstat("link/") would follow the link.
QString withoutTrailingSeparators(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed;
}

}  // namespace

QString driveRootOf(const QString &path)
{
    // Made absolute first, so that the climb by parents ends at "/" at the latest: with only /data
    // present, /data/new/sub goes to /data/new, then /data.
    QString existing = QFileInfo(path).absoluteFilePath();
    while (!nameExists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).absolutePath();
    QString root = QStorageInfo(existing).rootPath();
    if (root.isEmpty())
        root = QStringLiteral("/");
    // "/data" becomes "/data/", while "/" must not become "//".
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root;
}

bool isDriveRoot(const QString &path)
{
    // Links are resolved here, unlike in isLink, so a link to a mount point counts as a drive
    // root.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;  // does not exist
    return canonical == QLatin1String("/") || canonical == QStorageInfo(canonical).rootPath();
}

bool isLink(const QString &path)
{
    struct stat status;
    const QString name = withoutTrailingSeparators(path);
    // A failed lstat gives false before the unfilled status is read.
    return ::lstat(QFile::encodeName(name).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace platform
