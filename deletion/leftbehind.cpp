/*
 * Tallies what stayed behind but stores only the first kShown entries, so memory stays bounded
 * however often add() is called; report() prints nothing for an empty tally.
 */
#include "deletion/leftbehind.h"

#include "platform/escapedtext.h"

#include <QDebug>

void LeftBehind::add(const QString &path, const QString &reason)
{
    ++total;
    if (first.size() < kShown)
        first.append(Entry{path, reason});
}

void LeftBehind::report() const
{
    if (total == 0)
        return;
    qWarning().nospace().noquote() << "Not removed: " << total << (total == 1 ? " entry" : " entries")
                                   << " stayed; the first with their reasons:";
    for (const Entry &entry : first)
        qWarning().nospace() << "  " << platform::quoted(entry.path) << ": " << qUtf8Printable(entry.reason);
    // With 23 entries, 20 are listed above and this says 3 more.
    if (total > first.size())
        qWarning().nospace().noquote() << "  ... and " << total - first.size() << " more";
}
