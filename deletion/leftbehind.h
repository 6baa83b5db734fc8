#ifndef KESTRIN_DELETION_LEFTBEHIND_H
#define KESTRIN_DELETION_LEFTBEHIND_H

#include <QString>
#include <QVector>

// What a run could not remove, each with the system's reason: all of it counted, the first few
// kept to be shown, so that a tree of a million undeletable files gives a count, not a flood.
class LeftBehind
{
public:
    static constexpr int kShown = 20;

    void add(const QString &path, const QString &reason);

    qint64 count() const { return total; }

    // The console's summary, a warning: how many entries stayed, then the first of them with
    // their reasons, one a line:
    //   Not removed: 3 entries stayed; the first with their reasons:
    //     "/data/photos/a": Permission denied
    void report() const;

private:
    struct Entry {
        QString path;
        QString reason;
    };
    QVector<Entry> first;
    qint64 total = 0;
};

#endif
