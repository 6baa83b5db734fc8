#include "deletion/adaptivepace.h"

#include "deletion/pacing.h"

#include <algorithm>
#include <cmath>

namespace {

const qint64 kMaxDelayMs = 60'000;

}  // namespace

AdaptivePace::AdaptivePace(const Limits &limits)
    : limits(limits),
      currentRate(startingRate()),
      currentCeiling(limits.maxRate),
      currentFloor(limits.minRate)
{
}

void AdaptivePace::observe(double signal, qint64 windowMs)
{
    // Load is a reading well above the quiet one. A quiet reading of 0 means that nothing else
    // used the disk while kestrin paused: then nobody can be kept waiting, whatever the reading,
    // until a quiet window shows someone again.
    const bool loaded = baselineKnown && quietBaseline > 0
        && signal > quietBaseline * limits.tolerance;
    if (loaded) {
        // Multiplicative decrease, then a pause in the growth, so that one slow window does not
        // start a saw-tooth of halving and regrowing at once.
        currentRate = std::max(currentFloor, currentRate / 2);
        heldForMs = limits.holdMs;
        return;
    }
    if (heldForMs > 0) {
        heldForMs -= windowMs;
        return;
    }
    // Growth in proportion to the rate, so that a quiet disk is reached from the minimum in
    // seconds, and at least a fixed step, so that the climb never stalls near the bottom.
    const double windows = double(windowMs) / 100.0;
    const double grown = currentRate * std::pow(1 + limits.growth, windows);
    currentRate = std::min(currentCeiling, std::max(grown, currentRate + limits.step * windows));
}

void AdaptivePace::observeQuiet(double signal, double busyPercent)
{
    baselineKnown = true;
    // A busy disk on which no request completed is not an empty one: its requests take longer
    // than the window (a deep queue, a throttled volume).
    const bool busy = busyPercent >= limits.busyForegroundPercent;
    if (signal <= 0 && !busy) {
        // Nothing else used the disk while kestrin paused: nobody can be kept waiting, so the
        // deletion may go as fast as it goes until a quiet window shows someone again.
        alone = true;
        quietBaseline = 0;
        currentCeiling = limits.maxRate;
        currentFloor = limits.minRate;
        currentRate = limits.maxRate;
        heldForMs = 0;
        return;
    }
    // Someone came to a disk that had nobody else: halving from the maximum would take a second
    // or more of their waiting, so start over where a run beside a foreground starts.
    if (alone)
        currentRate = std::min(currentRate, startingRate());
    alone = false;
    if (signal > 0)
        quietBaseline = signal;
    currentCeiling = busy ? std::max(limits.minRate, std::min(limits.besideBusyMaxRate, limits.maxRate)) : limits.maxRate;
    currentFloor = limits.minRate;
    if (limits.neverBelowTheTable) {
        // The table's files per second at this reading, its deletions taken as free.
        const PacingStep row = pacingFor(clampReading(busyPercent));
        const double tableRate = double(row.batchSize) * 1000.0 / double(row.pauseMs);
        currentFloor = std::clamp(tableRate, limits.minRate, currentCeiling);
    }
    currentRate = std::clamp(currentRate, currentFloor, currentCeiling);
}

bool AdaptivePace::quietWindowDue(qint64 nowMs)
{
    const qint64 every = alone ? limits.quietEveryAloneMs : limits.quietEveryMs;
    if (lastQuietMs >= 0 && nowMs - lastQuietMs < every)
        return false;
    lastQuietMs = nowMs;
    return true;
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
