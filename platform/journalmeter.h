#ifndef KESTRIN_PLATFORM_JOURNALMETER_H
#define KESTRIN_PLATFORM_JOURNALMETER_H

#include "platform/folderhandle.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace platform {

// What the journal's statistics say at one moment.
struct JournalCommits {
    quint64 commits = 0;   // commits ended since the filesystem was mounted
    double averageMs = 0;  // the kernel's running average of their times, each new one weighing a quarter
};

// The commit time of the journal of the filesystem that holds a folder, where the system shows
// one: on Linux, an ext4 (or ext3) filesystem with its journal inside, from
// /proc/fs/jbd2/<device>-8/info. A deletion's changes go into the journal's next commit, and a
// foreground that syncs waits for that commit: its time rises with what the deleter put in it
// before the foreground's own requests show it. Windows shows no such figure for NTFS: none.
class JournalMeter
{
public:
    explicit JournalMeter(FolderHandle folder);

    // True when the folder's filesystem has a journal whose statistics can be read.
    bool measures() const { return !infoPath.isEmpty(); }

    // How the console names it ("commit time of the journal of sda1"); empty when none.
    const QString &name() const { return journalName; }

    // The journal's statistics now: false when they cannot be read or there was no commit yet.
    bool read(JournalCommits *commits) const;

private:
    QString infoPath;
    QString journalName;
};

// The commits and their average time in an info text of /proc/fs/jbd2 ("20 transactions (20
// requested), ..." and "  15267us average transaction commit time"): false when the text has no
// average (no commit yet) or either figure is malformed.
bool parseJournalInfo(const QByteArray &info, JournalCommits *commits);

// The statistics in the journal's info file at `path`: false when it is not a plain file (a FIFO
// put in its place would block the read, and with it the deletion and its stop) or cannot be
// read and parsed. Linux only.
bool readJournalInfo(const QString &path, JournalCommits *commits);

// The mean time of the commits that ended between two readings, in ms: 0 when none ended (the
// running average alone would still carry the commits before, three quarters of it after one new
// commit), or when the count went backwards. Taken from the running average as if the new
// commits took the same time each: avg' = w avg + (1 - w) mean, w = (3/4)^k for k new commits.
double commitsMeanMs(const JournalCommits &from, const JournalCommits &to);

}  // namespace platform

#endif
