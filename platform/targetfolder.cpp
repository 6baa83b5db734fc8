#include "platform/targetfolder.h"

// What the two systems' target folders share: it goes through the folder handles only.

namespace platform {

TargetFolder::~TargetFolder()
{
    closeFolder();
    platform::closeFolder(parentFolder);
    platform::closeFolder(driveRoot);
}

bool TargetFolder::removeFolder()
{
    return parentFolder != kNoFolder && currentState == State::Folder
        && removeEmptyFolder(parentFolder, nameRef(ownName), identity);
}

void TargetFolder::closeFolder()
{
    platform::closeFolder(openFolder);
    openFolder = kNoFolder;
}

}  // namespace platform
