#include "deletion/adaptivepace.h"

#include "deletion/pacing.h"

#include <algorithm>
#include <cmath>

namespace {

const qint64 kMaxDelayMs = 60'000;

}  // namespace

AdaptivePace::AdaptivePace(const Limits &limits)
    : limits(limits),
      currentRate(startingRate())
{
}

void AdaptivePace::Readings::add(double reading, int keep)
{
    if (reading <= 0)
        return;
    values.append(reading);
    while (values.size() > std::max(1, keep))
        values.removeFirst();
}

double AdaptivePace::Readings::quantile(double share) const
{
    if (values.isEmpty())
        return 0;
    QVector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::clamp(int(share * sorted.size()), 0, int(sorted.size()) - 1)];
}

AdaptivePace::Verdict AdaptivePace::judge(const Readings &recent, const Readings &quiet) const
{
    if (!quiet.known() || recent.size() < std::max(1, limits.loadWindows))
        return Verdict::NoData;
    return recent.quantile(0.5) > quiet.lowest() * limits.tolerance ? Verdict::Load : Verdict::Quiet;
}

double AdaptivePace::freshCommitMs(double commitMs)
{
    // The journal's figure is a running average that changes only when a commit ends: the same
    // figure again says nothing about this window.
    if (commitMs <= 0 || commitMs == lastCommitMs)
        return 0;
    lastCommitMs = commitMs;
    return commitMs;
}

void AdaptivePace::observe(const PaceSignals &given, qint64 windowMs)
{
    const PaceSignals reading{given.requestMs, freshCommitMs(given.commitMs)};
    // The disk's counters moved while kestrin deleted: they count its requests, so an empty
    // quiet window means something.
    if (reading.requestMs > 0)
        countersMove = true;
    if (heldForMs > 0)
        heldForMs -= windowMs;
    // Nobody else on the disk: nobody can be kept waiting, whatever the reading, until a quiet
    // window shows someone again.
    if (alone)
        return;
    // A window without data (no request completed, no journal) adds nothing, and the rate stays.
    if (reading.requestMs <= 0 && reading.commitMs <= 0)
        return;
    recentRequests.add(reading.requestMs, limits.loadWindows);
    recentCommits.add(reading.commitMs, limits.loadWindows);
    const Verdict requests = judge(recentRequests, quietRequests);
    const Verdict commits = judge(recentCommits, quietCommits);
    if (requests == Verdict::Load || commits == Verdict::Load) {
        // Halving, then a pause in the growth, so that one slow spell does not start a saw-tooth
        // of halving and regrowing at once; the next verdict waits for readings at the new rate.
        currentRate = std::max(limits.minRate, currentRate / 2);
        heldForMs = limits.holdMs;
        recentRequests.clear();
        recentCommits.clear();
        return;
    }
    // Not enough readings yet to judge by (after a start or a halving): the rate stays.
    if (requests == Verdict::NoData && commits == Verdict::NoData)
        return;
    if (heldForMs > 0)
        return;
    // One step per reading, in proportion to the rate, so that a quiet disk is reached from the
    // minimum in seconds, and at least a fixed step, so that the climb never stalls near the
    // bottom. Not per millisecond: a long window is one reading like a short one.
    currentRate = std::min(limits.maxRate, std::max(currentRate * (1 + limits.growth), currentRate + limits.step));
}

void AdaptivePace::observeQuiet(const PaceSignals &given, double busyPercent, qint64 windowMs)
{
    const PaceSignals reading{given.requestMs, freshCommitMs(given.commitMs)};
    // Counters that never moved while kestrin deleted (the disk's statistics switched off, or
    // the disk is not the one its deletions reach) read empty whoever is on the disk: no data,
    // and the rate stays.
    if (reading.requestMs <= 0 && busyPercent <= 0 && !countersMove)
        return;
    // A disk with requests in flight on which none completed is not an empty one: its requests
    // take longer than the window (a deep queue, a throttled volume).
    if (reading.requestMs <= 0 && busyPercent <= 0) {
        // Nothing else used the disk while kestrin paused. Once may be a lull between a bursty
        // foreground's commits, and a short window sees little of a foreground that syncs now
        // and then: the rate stays, and long windows check. Several of those in a row, nobody is
        // there to be kept waiting, so the deletion may go as fast as it goes until a quiet
        // window shows someone.
        if (alone)
            return;
        checkingAlone = true;
        if (windowMs < limits.emptyCheckWindowMs || ++emptyQuietInARow < limits.emptyQuietWindowsForAlone)
            return;
        alone = true;
        quietRequests.clear();
        quietCommits.clear();
        currentRate = limits.maxRate;
        heldForMs = 0;
        return;
    }
    emptyQuietInARow = 0;
    checkingAlone = false;
    // Someone came to a disk that had nobody else: halving from the maximum would take a second
    // or more of their waiting, so start over where a run beside a foreground starts, judged on
    // readings from then on.
    if (alone) {
        currentRate = std::min(currentRate, startingRate());
        recentRequests.clear();
        recentCommits.clear();
    }
    alone = false;
    quietRequests.add(reading.requestMs, limits.baselineWindows);
    quietCommits.add(reading.commitMs, limits.baselineWindows);
    currentRate = std::clamp(currentRate, limits.minRate, limits.maxRate);
}

bool AdaptivePace::quietWindowDue(qint64 nowMs)
{
    // Every second while nobody else is on the disk, or while empty windows are being counted.
    const qint64 every = alone || checkingAlone ? limits.quietEveryAloneMs : limits.quietEveryMs;
    if (lastQuietMs >= 0 && nowMs - lastQuietMs < every)
        return false;
    lastQuietMs = nowMs;
    return true;
}

qint64 AdaptivePace::quietWindowMs() const
{
    if (alone)
        return limits.aloneCheckWindowMs;
    return checkingAlone ? limits.emptyCheckWindowMs : limits.quietWindowMs;
}

qint64 AdaptivePace::delayBeforeMs(qint64 bytes, qint64 nowMs)
{
    if (lastRefillMs < 0)
        lastRefillMs = nowMs;
    // The bucket holds at most a tenth of a second's worth, so that a burst after a pause stays
    // short.
    tokens = std::min(std::max(1.0, currentRate / 10), tokens + currentRate * double(nowMs - lastRefillMs) / 1000.0);
    lastRefillMs = nowMs;
    const qint64 charged = std::clamp<qint64>(bytes, 0, limits.maxChargedBytes);
    const double cost = 1.0 + double(charged) / double(limits.bytesPerToken);
    tokens -= cost;
    // The wait is bounded before it becomes a whole number: with the limits as shipped it is at
    // most 65 tokens at 20 a second (3.25 s), but limits that let the rate near 0 would make it
    // past any qint64, or infinite. A minute a file still ends the run.
    const double waitMs = tokens >= 0 ? 0 : -tokens * 1000.0 / currentRate;
    qint64 delay = waitMs < double(kMaxDelayMs) ? qint64(std::ceil(waitMs)) : kMaxDelayMs;
    if (slowPauseMs > 0) {
        delay = std::max(delay, slowPauseMs);
        slowPauseMs = 0;
    }
    return delay;
}

void AdaptivePace::deletionTook(qint64 elapsedMs)
{
    if (elapsedMs > kSlowDeletionMs)
        slowPauseMs = kSlowDeletionMs;
}
