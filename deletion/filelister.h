#ifndef KESTRIN_DELETION_FILELISTER_H
#define KESTRIN_DELETION_FILELISTER_H

#include "deletion/filelist.h"
#include "platform/folderhandle.h"

// The files below the open folder `root`, at any depth, depth first in the order the folders'
// entries are read (a sub-folder's files come where the sub-folder is met). Left out, as Qt's
// directory iterator leaves them out for QDir::Files | QDir::NoSymLinks: hidden files, hidden
// folders, links of any kind (not followed either; on Windows shortcut files count as links),
// and anything that is not a regular file. Also left out, with the walk's warning that names it
// (deletion/treewalker.h): a folder on another filesystem (a mount point), and a folder that
// cannot be opened or read, with the reason. `rootDisplay` is how the console shows the work
// folder. At most a bounded number of folders are open at once, however deep the tree. A stop
// asked meanwhile (platform/stoprequest.h) ends the listing where it stands. With `withPlaces`
// the list keeps each file's place as the listing read it (FileList::PlaceOrderReader).
FileList listFiles(platform::FolderHandle root, const QString &rootDisplay, bool withPlaces = false);

#endif
