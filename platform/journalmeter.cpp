/*
 * Searches the info text line by line; the first line ending in the suffix alone decides the
 * result.
 */
#include "platform/journalmeter.h"

#include <QList>

#include <cmath>

namespace platform {

bool parseJournalCommitMs(const QByteArray &info, double *commitMs)
{
    static const QByteArray kSuffix("us average transaction commit time");
    for (const QByteArray &line : info.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.endsWith(kSuffix))
            continue;
        bool ok = false;
        // The suffix includes the unit, so only "15267" is left to parse, giving 15.267.
        const qulonglong us = trimmed.left(trimmed.size() - kSuffix.size()).toULongLong(&ok);
        // Malformed digits end the search, with *commitMs left unchanged.
        if (!ok)
            return false;
        *commitMs = double(us) / 1000.0;
        return std::isfinite(*commitMs);
    }
    return false;
}

}  // namespace platform
