#include "platform/targetfolder.h"

// What the two systems' target folders share: it goes through the folder handles only.

namespace platform {

TargetFolder::~TargetFolder()
{
    // However the run ends (memory that ran out included), a folder that stays has its mode back.
    restoreMode();
    closeFolder();
    platform::closeFolder(parentFolder);
    platform::closeFolder(driveRoot);
}

bool TargetFolder::removeFolder(quint32 *error)
{
    // Its own handle goes first: where Windows deletes on close, an open handle would keep it.
    closeFolder();
    quint32 ignored = 0;
    if (!error)
        error = &ignored;
    *error = 0;
    return parentFolder != kNoFolder && currentState == State::Folder
        && removeEmptyFolder(parentFolder, nameRef(ownName), identity, error);
}

bool TargetFolder::standsWhereLeft(quint32 *error) const
{
    quint32 ignored = 0;
    if (!error)
        error = &ignored;
    *error = 0;
    FileIdentity found;
    if (currentState != State::Folder || parentFolder == kNoFolder)
        return false;
    if (!entryIdentity(parentFolder, nameRef(ownName), &found, error))
        return false;
    return found == identity;
}

bool TargetFolder::atDriveRoot() const
{
    return standsAtDriveRoot;
}

bool TargetFolder::holdsWorkingDirectory() const
{
    return openFolder != kNoFolder && platform::holdsWorkingDirectory(openFolder);
}

void TargetFolder::closeFolder()
{
    platform::closeFolder(openFolder);
    openFolder = kNoFolder;
}

}  // namespace platform
