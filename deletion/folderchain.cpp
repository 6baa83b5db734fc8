#include "deletion/folderchain.h"

#include <algorithm>
#include <cstring>

using platform::FolderHandle;
using platform::kNoFolder;
using platform::OpenOutcome;

FolderChain::FolderChain(FolderHandle root, platform::MoveAlarm *alarm) : root(root), alarm(alarm)
{
}

FolderChain::~FolderChain()
{
    leaveTo(0);
}

FolderHandle FolderChain::handleAt(int level) const
{
    return level == 0 ? root : levels.at(level - 1).handle;
}

bool FolderChain::removedFrom(int level) const
{
    for (int at = std::max(level, 1); at <= depth(); ++at) {
        if (platform::folderRemoved(handleAt(at)))
            return true;
    }
    return false;
}

bool FolderChain::withinRoot(int level) const
{
    platform::FileIdentity rootIdentity;
    // A level let go is told by the innermost folder, always held, which lies below it wherever
    // it was moved: within the root, so is it.
    const FolderHandle folder = handleAt(level) != kNoFolder ? handleAt(level) : handleAt(depth());
    return folder != kNoFolder && platform::identityOf(root, &rootIdentity) && platform::liesWithin(folder, rootIdentity);
}

bool FolderChain::coveredAt(int level) const
{
    const FolderHandle parent = level >= 1 ? handleAt(level - 1) : kNoFolder;
    if (parent == kNoFolder)
        return false;
    FolderHandle found = kNoFolder;
    quint32 error = 0;
    const OpenOutcome outcome = platform::openSubfolder(parent, platform::nameRef(levels.at(level - 1).name), &found, &error);
    if (outcome == OpenOutcome::Opened)
        platform::closeFolder(found);
    return outcome == OpenOutcome::OtherFilesystem;
}

void FolderChain::closeLevel(int level)
{
    Level &at = levels[level - 1];
    platform::closeFolder(at.handle);
    at.handle = kNoFolder;
}

OpenOutcome FolderChain::enter(platform::NameRef name, int key, quint32 *error, const platform::FileIdentity *expected)
{
    const FolderHandle parent = current(error);
    if (parent == kNoFolder)
        return OpenOutcome::Failed;
    FolderHandle folder = kNoFolder;
    const OpenOutcome outcome = platform::openSubfolder(parent, name, &folder, error);
    if (outcome != OpenOutcome::Opened)
        return outcome;
    Level level{platform::NativeString(name.data, name.size), key, {}, folder};
    if (!platform::identityOf(folder, &level.identity)) {
        platform::closeFolder(folder);
        *error = 0;
        return OpenOutcome::Failed;
    }
    if (expected && level.identity != *expected) {
        platform::closeFolder(folder);
        return OpenOutcome::OtherFolder;
    }
    if (alarm) {
        alarm->watch(folder, level.identity);
        // Moved between its opening and its watch, it would ring nothing: its name is looked at
        // once more, watched.
        platform::FileIdentity named;
        quint32 ignored = 0;
        if (!platform::entryIdentity(parent, name, &named, &ignored) || named != level.identity) {
            alarm->release(level.identity);
            platform::closeFolder(folder);
            return OpenOutcome::OtherFolder;
        }
    }
    levels.append(level);
    // Below the kept levels only the innermost stays open.
    if (depth() - 1 > kKeptOpen)
        closeLevel(depth() - 1);
    return OpenOutcome::Opened;
}

void FolderChain::leaveTo(int level)
{
    while (depth() > level) {
        const FolderHandle inner = levels.last().handle;
        if (alarm)
            alarm->release(levels.last().identity);
        levels.removeLast();
        // A folder below the kept levels was closed when the walk went into it. It is opened
        // again through the ".." of the folder being left, which costs one open whatever the
        // depth (opening it by name from the nearest kept level would cost the whole way down
        // again at every step up). It is taken only when it is the very folder that was entered;
        // otherwise it stays closed and current() goes down by name, checking every level.
        if (depth() > 0 && handleAt(depth()) == kNoFolder && inner != kNoFolder) {
            FolderHandle up = kNoFolder;
            platform::FileIdentity identity;
            if (platform::openParentFolder(inner, &up)) {
                if (platform::identityOf(up, &identity) && identity == levels.last().identity)
                    levels.last().handle = up;
                else
                    platform::closeFolder(up);
            }
        }
        platform::closeFolder(inner);
    }
}

int FolderChain::unlinkedLevel(bool throughAll)
{
    const bool throughLetGo = throughAll || depth() <= kKeptOpen + 1 + kLetGoCheckedAlways || !sinceFullCheck.isValid()
        || (sinceFullCheck.elapsed() >= kFullCheckMs && sinceFullCheck.nsecsElapsed() >= 20 * fullCheckNs);
    QElapsedTimer took;
    took.start();
    FolderHandle parent = root;
    FolderHandle opened = kNoFolder;  // a let-go level opened again here, to be closed here
    int unlinked = 0;
    // Without the let-go levels nothing below the first of them can be checked: the loop ends
    // there rather than walk a deep chain's levels for nothing.
    const int last = throughLetGo ? depth() : qMin(depth(), kKeptOpen + 1);
    for (int level = 1; level <= last && unlinked == 0; ++level) {
        const Level &at = levels.at(level - 1);
        if (parent != kNoFolder) {
            platform::FileIdentity found;
            quint32 error = 0;
            if (!platform::entryIdentity(parent, platform::nameRef(at.name), &found, &error) || found != at.identity) {
                unlinked = level;
                break;
            }
        }
        // The folder below is checked from this one: held, opened again by name, or not at all.
        FolderHandle next = at.handle;
        if (next == kNoFolder && throughLetGo && parent != kNoFolder) {
            quint32 error = 0;
            next = openAgain(parent, at, &error);
            if (next == kNoFolder)
                unlinked = level;
        }
        platform::closeFolder(opened);
        opened = next != at.handle ? next : kNoFolder;
        parent = next;
    }
    platform::closeFolder(opened);
    if (throughLetGo) {
        fullCheckNs = took.nsecsElapsed();
        sinceFullCheck.start();
    }
    return unlinked;
}

FolderHandle FolderChain::current(quint32 *error)
{
    if (handleAt(depth()) != kNoFolder)
        return handleAt(depth());
    int open = depth() - 1;
    while (handleAt(open) == kNoFolder)
        --open;
    // Down again from the nearest open ancestor, name by name; each folder must be the one that
    // was entered, or the path has changed since and nothing below is touched.
    for (int level = open + 1; level <= depth(); ++level) {
        Level &at = levels[level - 1];
        const FolderHandle folder = openAgain(handleAt(level - 1), at, error);
        if (level - 1 > open && level - 1 > kKeptOpen)
            closeLevel(level - 1);  // an intermediate one opened only to pass through
        if (folder == kNoFolder)
            return kNoFolder;
        at.handle = folder;
    }
    return handleAt(depth());
}

FolderHandle FolderChain::openAgain(FolderHandle parent, const Level &at, quint32 *error)
{
    FolderHandle folder = kNoFolder;
    *error = 0;
    if (platform::openSubfolder(parent, platform::nameRef(at.name), &folder, error) != OpenOutcome::Opened)
        return kNoFolder;
    platform::FileIdentity identity;
    if (!platform::identityOf(folder, &identity) || identity != at.identity) {
        platform::closeFolder(folder);
        return kNoFolder;
    }
    return folder;
}

void FolderEntries::add(const platform::FolderEntry &entry, const platform::FileIdentity *identity)
{
    const bool folder = entry.kind == platform::EntryKind::Folder && !entry.link;
    records.append(!folder ? 'f' : identity ? 'd' : 'u');
    records.append(char(entry.name.size & 0xff));
    records.append(char(entry.name.size >> 8));
    records.append(entry.name.data, entry.name.size);
    records.append(reinterpret_cast<const char *>(&entry.place), int(sizeof entry.place));
    if (folder && identity)
        records.append(reinterpret_cast<const char *>(identity), int(sizeof *identity));
}

bool FolderEntries::next(bool *isFolder, platform::NameRef *name, const platform::FileIdentity **identity, quint64 *place)
{
    if (at >= records.size())
        return false;
    const char kind = records.at(at);
    *isFolder = kind != 'f';
    const int size = quint8(records.at(at + 1)) | quint8(records.at(at + 2)) << 8;
    *name = platform::NameRef{records.constData() + at + 3, size};
    at += 3 + size;
    if (place)
        std::memcpy(place, records.constData() + at, sizeof *place);
    at += int(sizeof(quint64));
    *identity = nullptr;
    if (kind == 'd') {
        std::memcpy(&found, records.constData() + at, sizeof found);
        *identity = &found;
        at += int(sizeof found);
    }
    return true;
}
