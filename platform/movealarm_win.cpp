#include "platform/movealarm.h"

#include <windows.h>

namespace platform {

namespace {

// The notification under way: its OVERLAPPED and the buffer the system writes the changes into
// (read only to be told that there were some).
struct Pending {
    OVERLAPPED overlapped;
    DWORD buffer[1024];
};

bool startNotification(HANDLE tree, Pending *pending)
{
    DWORD ignored = 0;
    return ReadDirectoryChangesW(tree, pending->buffer, sizeof pending->buffer, TRUE, FILE_NOTIFY_CHANGE_DIR_NAME, &ignored,
                                 &pending->overlapped, nullptr);
}

}  // namespace

MoveAlarm::MoveAlarm(FolderHandle root)
{
    // A handle of its own on the work folder, for changes of folder names anywhere below it,
    // told asynchronously; kestrin's worker only deletes files, which it does not report.
    const HANDLE tree = ReOpenFile(HANDLE(root), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
    if (tree == INVALID_HANDLE_VALUE)
        return;
    auto *notification = new Pending{};
    notification->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!notification->overlapped.hEvent || !startNotification(tree, notification)) {
        if (notification->overlapped.hEvent)
            CloseHandle(notification->overlapped.hEvent);
        delete notification;
        CloseHandle(tree);
        return;
    }
    handle = qintptr(tree);
    pending = notification;
}

MoveAlarm::~MoveAlarm()
{
    if (handle == -1)
        return;
    auto *notification = static_cast<Pending *>(pending);
    CancelIoEx(HANDLE(handle), &notification->overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(HANDLE(handle), &notification->overlapped, &ignored, TRUE);
    CloseHandle(notification->overlapped.hEvent);
    CloseHandle(HANDLE(handle));
    delete notification;
}

bool MoveAlarm::works() const
{
    return handle != -1;
}

void MoveAlarm::watch(FolderHandle, const FileIdentity &)
{
    // The whole tree is watched from the work folder.
}

void MoveAlarm::release(const FileIdentity &)
{
}

bool MoveAlarm::rang()
{
    if (handle == -1)
        return false;
    auto *notification = static_cast<Pending *>(pending);
    const HANDLE event = notification->overlapped.hEvent;
    if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0)
        return false;
    DWORD bytes = 0;
    GetOverlappedResult(HANDLE(handle), &notification->overlapped, &bytes, FALSE);
    // Whatever came (changes, or more than the buffer held), the next look starts a new one;
    // if that cannot be started, it rings at every look from now on, and each look checks.
    ResetEvent(event);
    if (!startNotification(HANDLE(handle), notification))
        SetEvent(event);
    return true;
}

}  // namespace platform
