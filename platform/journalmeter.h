#ifndef KESTRIN_PLATFORM_JOURNALMETER_H
#define KESTRIN_PLATFORM_JOURNALMETER_H

#include "platform/folderhandle.h"

#include <QByteArray>
#include <QString>

namespace platform {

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

    // The journal's own running average of its recent commits, in ms (each new commit weighs a
    // quarter): false when it cannot be read or has no commit yet.
    bool read(double *commitMs) const;

private:
    QString infoPath;
    QString journalName;
};

// The average commit time in an info text of /proc/fs/jbd2 ("  15267us average transaction
// commit time"), in ms: false when the text has none (no commit yet) or it is malformed.
bool parseJournalCommitMs(const QByteArray &info, double *commitMs);

}  // namespace platform

#endif
