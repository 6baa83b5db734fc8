#include "app/relocation.h"

#include "platform/driveroot.h"

#include <QDir>

QString relocatedPath(const QString &target)
{
    return platform::driveRootOf(target) + QDir(target).dirName();
}

const char *refusalReason(const QString &target)
{
    // These are checked before anything is touched or logged: the final removal would otherwise
    // delete whatever the path ends up meaning.
    if (target.isEmpty())
        return "is empty, which would mean the current working directory; name the folder to remove.";
    if (platform::isLink(target))
        return "is a symbolic link or junction; name the folder itself, not a link to it.";
    if (platform::isDriveRoot(target))
        return "is the root of a drive; name a folder below it.";
    return nullptr;
}
