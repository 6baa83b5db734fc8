#ifndef KESTRIN_PLATFORM_FOLDERMOVE_H
#define KESTRIN_PLATFORM_FOLDERMOVE_H

#include <QString>
#include <QtGlobal>

namespace platform {

// Moves the folder (or file) `from` to the path `to` on the same drive, as one rename.
// Never replaces an existing `to`, and never copies: a move to another drive or filesystem fails.
// Returns true on success; on failure returns false and sets `*errorCode` to the system's code
// (GetLastError on Windows, errno on Linux).
bool moveFolder(const QString &from, const QString &to, quint32 *errorCode);

}  // namespace platform

#endif
