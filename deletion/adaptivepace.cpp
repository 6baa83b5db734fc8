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
    if (heldForMs > 0)
        heldForMs -= windowMs;
    // Nobody else on the disk: nobody can be kept waiting, whatever the reading, until a quiet
    // window shows someone again.
    if (alone)
        return;
    // No data (no request completed, or no baseline to compare with) says nothing: the rate stays.
    if (signal <= 0 || !baselineKnown || quietBaseline <= 0)
        return;
    if (signal > quietBaseline * limits.tolerance) {
        // Multiplicative decrease, then a pause in the growth, so that one slow window does not
        // start a saw-tooth of halving and regrowing at once.
        currentRate = std::max(currentFloor, currentRate / 2);
        heldForMs = limits.holdMs;
        return;
    }
    if (heldForMs > 0)
        return;
    // One step per reading, in proportion to the rate, so that a quiet disk is reached from the
    // minimum in seconds, and at least a fixed step, so that the climb never stalls near the
    // bottom. Not per millisecond: a long window is one reading like a short one.
    currentRate = std::min(currentCeiling, std::max(currentRate * (1 + limits.growth), currentRate + limits.step));
}

void AdaptivePace::observeQuiet(double signal, double busyPercent)
{
    // A busy disk on which no request completed is not an empty one: its requests take longer
    // than the window (a deep queue, a throttled volume).
    const bool busy = busyPercent >= limits.busyForegroundPercent;
    if (signal <= 0 && !busy) {
        // Nothing else used the disk while kestrin paused. Once may be a lull between a bursty
        // foreground's commits: the rate stays. Several times in a row, nobody is there to be kept
        // waiting, so the deletion may go as fast as it goes until a quiet window shows someone.
        if (++emptyQuietInARow < limits.emptyQuietWindowsForAlone)
            return;
        alone = true;
        baselineKnown = true;
        quietBaseline = 0;
        quietReadings.clear();
        currentCeiling = limits.maxRate;
        currentFloor = limits.minRate;
        currentRate = limits.maxRate;
        heldForMs = 0;
        return;
    }
    emptyQuietInARow = 0;
    // Someone came to a disk that had nobody else: halving from the maximum would take a second
    // or more of their waiting, so start over where a run beside a foreground starts.
    if (alone)
        currentRate = std::min(currentRate, startingRate());
    alone = false;
    if (signal > 0) {
        // The lowest of the last few: kestrin's own writes, left for later and done in a quiet
        // window, raise that window's reading but not the baseline.
        quietReadings.append(signal);
        if (quietReadings.size() > std::max(1, limits.baselineWindows))
            quietReadings.removeFirst();
        quietBaseline = *std::min_element(quietReadings.cbegin(), quietReadings.cend());
        baselineKnown = true;
    }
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
    // Every second while nobody else is on the disk, or while empty windows are being counted.
    const qint64 every = alone || emptyQuietInARow > 0 ? limits.quietEveryAloneMs : limits.quietEveryMs;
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
