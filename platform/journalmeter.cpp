#include "platform/journalmeter.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace platform {

bool parseJournalInfo(const QByteArray &info, JournalCommits *commits)
{
    static const QByteArray kCount(" transactions");
    static const QByteArray kSuffix("us average transaction commit time");
    const QList<QByteArray> lines = info.split('\n');
    const int counted = lines.first().indexOf(kCount);
    if (counted <= 0)
        return false;
    bool ok = false;
    const qulonglong count = lines.first().left(counted).trimmed().toULongLong(&ok);
    if (!ok)
        return false;
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.endsWith(kSuffix))
            continue;
        const qulonglong us = trimmed.left(trimmed.size() - kSuffix.size()).toULongLong(&ok);
        if (!ok)
            return false;
        commits->commits = count;
        commits->averageMs = double(us) / 1000.0;
        return std::isfinite(commits->averageMs);
    }
    return false;
}

double commitsMeanMs(const JournalCommits &from, const JournalCommits &to)
{
    if (to.commits <= from.commits)
        return 0;
    // Past a hundred commits the old average weighs nothing a double can hold.
    const double weight = std::pow(0.75, double(std::min<quint64>(to.commits - from.commits, 100)));
    const double mean = (to.averageMs - weight * from.averageMs) / (1 - weight);
    // The figures are whole microseconds: after one commit, rounding can take a near-0 time below
    // 0; a commit took at least a microsecond.
    return std::max(mean, 0.001);
}

}  // namespace platform
