#include "platform/stoprequest.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

// The handler does the one thing a signal handler may safely do: it stores the signal's number
// (and when it came, with clock_gettime, which a handler may call). The run asks for it between
// files. A second signal, of any of the three, finds the first one stored and ends the process by
// its default action, as if kestrin had not caught it at all; but the same signal again within
// kSameRequestNs is the same request: `timeout` sends its SIGTERM to kestrin and then to the
// whole process group, so kestrin gets it twice at once.

namespace platform {

namespace {

std::atomic<int> requested{0};
std::atomic<long long> requestedAtNs{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");
static_assert(std::atomic<long long>::is_always_lock_free, "the stop's time is set from a signal handler");

const long long kSameRequestNs = 200'000'000;

long long monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onStopSignal(int signal)
{
    int none = 0;
    if (requested.compare_exchange_strong(none, signal)) {
        requestedAtNs.store(monotonicNs());
        return;
    }
    // 0: the first is being taken on another thread this very moment.
    const long long firstAt = requestedAtNs.load();
    if (signal == requested.load() && (firstAt == 0 || monotonicNs() - firstAt < kSameRequestNs))
        return;
    // Blocked while this handler runs, it is delivered with the default action on return.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void installStopHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);
    // SA_RESTART: a write to the console or a read of the disk counters in progress goes on.
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) {
        // A signal the caller chose to ignore (nohup's SIGHUP) stays ignored, as a shell expects.
        struct sigaction before;
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

bool stopRequested()
{
    return requested.load(std::memory_order_relaxed) != 0;
}

int stopStatus()
{
    const int signal = requested.load();
    return signal ? 128 + signal : 0;
}

bool stopClosedTheConsole()
{
    return requested.load() == SIGHUP;
}

QString stopName()
{
    switch (requested.load()) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString();
    }
}

void stopHandled()
{
}

}  // namespace platform
