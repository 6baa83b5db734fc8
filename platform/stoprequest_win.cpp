#include "platform/stoprequest.h"

#include <atomic>

#include <windows.h>

// Windows calls a console control handler on a thread of its own, one per event. Ctrl+C and
// Ctrl+Break only ask: the handler records the request and returns, and the run stops between
// files. The console closing, a logoff and a shutdown do not wait for an answer: the system ends
// the process as soon as the handler returns (and a few seconds after the event in any case), so
// that handler holds the process until the run has said its last word, then ends it itself with
// the run's status rather than the one the system would give it.

namespace platform {

namespace {

// The event asked first, plus one (CTRL_C_EVENT is 0); 0 while none was.
std::atomic<int> requested{0};

// Set by stopHandled(): the run has said its last word.
HANDLE handled = nullptr;

// The system gives a closing console about 5 s before it ends the process regardless; the run
// gets most of that to finish the file in hand and say where the rest is.
const DWORD kMostHeldMs = 4500;

int statusOf(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return 130;  // as a shell reports a process ended by SIGINT
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return 143;  // as a shell reports a process ended by SIGTERM
    default:
        return 0;
    }
}

void endNow(int status)
{
    // Not ExitProcess: the other threads are stopped wherever they are, possibly holding a lock
    // that the libraries' clean-up would wait for. Nothing is lost: every console line and log
    // record has been written out by the time it was said.
    TerminateProcess(GetCurrentProcess(), UINT(status));
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int status = statusOf(event);
    if (status == 0)
        return FALSE;  // not a stop: left to the next handler
    int none = 0;
    if (!requested.compare_exchange_strong(none, int(event) + 1)) {
        endNow(stopStatus());  // asked again: at once, with the status of the first request
        return TRUE;
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // Returning would end the process at once, in the middle of the file in hand.
    if (handled && WaitForSingleObject(handled, 0) == WAIT_OBJECT_0)
        Sleep(kMostHeldMs);  // the run had ended already: its own exit, with its status, ends this
    else if (handled)
        WaitForSingleObject(handled, kMostHeldMs);
    endNow(status);
    return TRUE;
}

}  // namespace

void installStopHandlers()
{
    // Manual reset: once set it stays set for any handler that waits later.
    if (!handled)
        handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A process started with Ctrl+C turned off (a new process group, `start /b`) keeps it off, as
    // its starter chose; Ctrl+Break and the rest still reach it.
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested()
{
    return requested.load(std::memory_order_relaxed) != 0;
}

int stopStatus()
{
    const int event = requested.load();
    return event ? statusOf(DWORD(event - 1)) : 0;
}

bool stopClosedTheConsole()
{
    return requested.load() - 1 == int(CTRL_CLOSE_EVENT);
}

QString stopName()
{
    switch (requested.load() - 1) {
    case CTRL_C_EVENT:
        return QStringLiteral("Ctrl+C");
    case CTRL_BREAK_EVENT:
        return QStringLiteral("Ctrl+Break");
    case CTRL_CLOSE_EVENT:
        return QStringLiteral("the console closing");
    case CTRL_LOGOFF_EVENT:
        return QStringLiteral("the user logging off");
    case CTRL_SHUTDOWN_EVENT:
        return QStringLiteral("the system shutting down");
    default:
        return QString();
    }
}

void stopHandled()
{
    if (handled)
        SetEvent(handled);
}

}  // namespace platform
