#ifndef KESTRIN_APP_DRYRUN_H
#define KESTRIN_APP_DRYRUN_H

#include "platform/targetfolder.h"

#include <QString>

// --dry-run: what a run on `folder` (found and checked as a run finds it, not refused) would do,
// on the console, with nothing touched: no move, no deletion, no guard, no log record. Where the
// folder would go; what it holds, walked as the final removal walks (never through a link, never
// into another filesystem: such a folder is named as staying); what it would free; and how long
// the table pace would pause at the disk's busy time now. `target` is the folder as the console
// shows it. Returns the exit status a run would end with as far as can be told without deleting:
// 0, or 1 when the folder cannot be opened or something would stay.
int reportDryRun(platform::TargetFolder *folder, const QString &target);

#endif
