#include "platform/journalmeter.h"

namespace platform {

// NTFS's log shows no commit time through any counter: the request time is the only signal.
JournalMeter::JournalMeter(FolderHandle)
{
}

bool JournalMeter::read(JournalCommits *) const
{
    return false;
}

}  // namespace platform
