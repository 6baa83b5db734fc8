#include "platform/foldermove.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace platform {

bool moveFolder(const QString &from, const QString &to, quint32 *errorCode)
{
    // RENAME_NOREPLACE gives MoveFileW's "the destination must not exist" atomically; a plain
    // rename() would silently replace an empty folder (or a file) standing at `to`. rename never
    // crosses filesystems (EXDEV), which matches MoveFileW's refusal to move a folder across
    // volumes. A filesystem without RENAME_NOREPLACE answers EINVAL and the move fails: the run
    // then works in place, which is safe.
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(),
                    RENAME_NOREPLACE) == 0)
        return true;
    *errorCode = quint32(errno);
    return false;
}

}  // namespace platform
