#include "deletion/adaptivepace.h"

#include "deletion/pacing.h"

#include <algorithm>
#include <cmath>

namespace {

const qint64 kMaxDelayMs = 60'000;
const qint64 kGrowthStepMs = 100;
const double kMaxGrowthSteps = 2.5;

}  // namespace

AdaptivePace::AdaptivePace(const Limits &limits)
    : limits(limits),
      currentRate(startingRate()),
      random(limits.seed)
{
}

double AdaptivePace::jitter() const
{
    return std::clamp(limits.jitter, 0.0, 0.9);
}

double AdaptivePace::varied()
{
    const double jitter = this->jitter();
    if (jitter <= 0)
        return 1;
    return std::uniform_real_distribution<double>(1 - jitter, 1 + jitter)(random);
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

QVector<double> AdaptivePace::Readings::sortedLast(int count) const
{
    QVector<double> last(firstOfLast(count), values.cend());
    std::sort(last.begin(), last.end());
    return last;
}

double AdaptivePace::Readings::medianOfLast(int count) const
{
    if (values.isEmpty())
        return 0;
    const QVector<double> last = sortedLast(count);
    return last[last.size() / 2];
}

double AdaptivePace::Readings::lowerMedianOfLast(int count) const
{
    if (values.isEmpty())
        return 0;
    const QVector<double> last = sortedLast(count);
    return last[(last.size() - 1) / 2];
}

double AdaptivePace::Readings::medianDeviation() const
{
    const double median = quantile(0.5);
    Readings deviations;
    for (double value : values)
        deviations.values.append(std::abs(value - median));
    return deviations.quantile(0.5);
}

double AdaptivePace::threshold(const Readings &quiet, int judged, double minMargin) const
{
    if (quiet.size() < std::max(1, limits.minQuietWindows))
        return 0;
    // The median absolute deviation, scaled to a standard deviation as for normal noise; the
    // standard error of a median of n readings is about 1.25 of that over the root of n, and the
    // two medians' errors add as squares.
    const double sigma = 1.4826 * quiet.medianDeviation();
    const double n = std::max(1, judged);
    const double error = 1.2533 * sigma * std::sqrt(1.0 / n + 1.0 / double(quiet.size()));
    const double level = quiet.quantile(0.5);
    const double margin = std::max(limits.confidence * error, minMargin * level);
    return level + margin;
}

AdaptivePace::Verdict AdaptivePace::judge(const Readings &recent, const Readings &quiet, double minMargin) const
{
    if (!quiet.known() || recent.size() < std::max(1, limits.loadWindows))
        return Verdict::NoData;
    // Far above asks for more readings than the finer verdict: until they are in, a rise above
    // the noise is taken at its word, but no reading says it is safe to climb.
    const bool farKnown = recent.size() >= std::max(1, limits.farWindows);
    if (farKnown && recent.medianOfLast(limits.farWindows) > quiet.lowestOfLast(limits.lowestWindows) * limits.tolerance)
        return Verdict::FarAbove;
    // The last loadWindows readings, which follow a climb closely, and all those since the last
    // slow-down up to judgedWindows, which see a smaller rise at a steady rate: each against its
    // own margin (fewer readings, a wider one), the more of the two verdicts.
    // Without the quiet level's spread yet (too few quiet readings) there is no finer verdict.
    // Of the last loadWindows, the lowest is judged, not their median: each batch puts kestrin's
    // own load in its reading, so a rise of its doing lifts them all, where another's work now
    // and then lifts a few (the median of three read one reading in ten high when every fifth
    // read a sync of the lab's probe: an easing off every ten seconds, which held the hard
    // disk's rate to a third of what it bore). Of those since the last slow-down, the lower
    // median, and only once there are more of them than that: a few high ones among them are
    // not yet half.
    const int judged = std::min(recent.size(), std::max(limits.loadWindows, limits.judgedWindows));
    Verdict verdict = Verdict::NotFarAbove;
    const double level = quiet.quantile(0.5);
    for (const bool fewest : {true, false}) {
        const int count = fewest ? limits.loadWindows : judged;
        const double above = threshold(quiet, count, minMargin);
        if (above <= 0 || (!fewest && judged <= limits.loadWindows))
            break;
        const double reading = fewest ? recent.lowestOfLast(count) : recent.lowerMedianOfLast(count);
        const double well = level + 3 * (above - level);
        Verdict says = reading > well ? Verdict::WellAbove : reading > above ? Verdict::Above : Verdict::Quiet;
        // One of the last few far past the noise is taken at its word, and the rate eases off:
        // another's periodic work lifts a reading by a little, a batch that the disk cannot take
        // beside the foreground's requests by far (on the lab's hard disk the request time read
        // 10-18 ms against a quiet 6 in one batch of two or three at 150-300 files a second,
        // which cost the foreground 1.3 times its p99; the lowest of three never saw it).
        if (fewest && recent.highestOfLast(count) > well)
            says = std::max(says, Verdict::Above);
        verdict = std::max(verdict, says);
    }
    if (!farKnown && verdict <= Verdict::Quiet)
        return Verdict::NoData;
    return verdict;
}

void AdaptivePace::slowDown(double share, Limit limit)
{
    const double before = currentRate;
    currentRate = std::max(limits.minRate, currentRate * share);
    if (limit == Limit::JustBelowTheRate)
        ceiling = before;
    else if (limit == Limit::AtMostTheNewRate)
        ceiling = currentRate;
    recentRequests.clear();
    recentCommits.clear();
}

double AdaptivePace::signalHeadroom(const Readings &recent, const Readings &quiet, double minMargin) const
{
    const double above = threshold(quiet, limits.loadWindows, minMargin);
    const double level = quiet.quantile(0.5);
    if (above <= level || recent.size() < std::max(1, limits.loadWindows))
        return 1;
    return std::clamp((above - recent.lowestOfLast(limits.loadWindows)) / (above - level), 0.0, 1.0);
}

double AdaptivePace::headroom() const
{
    return std::min(signalHeadroom(recentRequests, quietRequests, limits.minMargin),
                    signalHeadroom(recentCommits, quietCommits, limits.commitMinMargin));
}

void AdaptivePace::grow(qint64 windowMs, double headroom)
{
    // A reading's growth is that of its window's 100 ms steps, but of two and a half at most:
    // readings come once a batch (a second) while the pauses are long, every 100 ms while
    // the deletions fill the time, and a window stretched by one slow deletion is not forty
    // steps. (Two steps a reading at full speed up to the margin outran the readings: a climb
    // to 800 files a second at 2.5 times the foreground's p99 before they said so. Slowed by
    // the headroom, one and a half took 10-20 s of a 45 s run to climb from the bottom.)
    const double steps = std::clamp(double(windowMs) / double(kGrowthStepMs), 1.0, kMaxGrowthSteps);
    // A climb far past where it last slowed down: whatever set that rate has gone.
    if (ceiling > 0 && currentRate > ceiling * 1.5)
        ceiling = 0;
    double next;
    if (ceiling > 0 && currentRate >= ceiling * limits.nearCeiling) {
        // Slowly, but by the fixed step at least: near the bottom a share of the rate is a
        // fraction of a file, and a limit found there by one noisy reading held the climb at
        // 20 to 30 files a second for ten seconds and more.
        next = std::max(currentRate * std::pow(1 + limits.probeGrowth, steps), currentRate + limits.step * steps);
    } else {
        // In proportion to the rate, so that a quiet disk is reached from the minimum in
        // seconds, and at least a fixed step, so that the climb never stalls near the bottom;
        // not past near the last ceiling in one step.
        // Slower as the readings near the margin: the signal rises with the rate, and a climb at
        // full speed up to the margin passed it by half before three readings could say so.
        next = std::max(currentRate * std::pow(1 + limits.growth * headroom, steps), currentRate + limits.step * steps * headroom);
        if (ceiling > 0)
            next = std::min(next, std::max(currentRate, ceiling * limits.nearCeiling));
    }
    currentRate = std::min(limits.maxRate, next);
}

void AdaptivePace::observe(const PaceSignals &reading, qint64 windowMs)
{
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
    // A window without data (no request completed, no commit ended) adds nothing, and the rate
    // stays.
    if (reading.requestMs <= 0 && reading.commitMs <= 0)
        return;
    const int keep = std::max({limits.loadWindows, limits.farWindows, limits.judgedWindows});
    recentRequests.add(reading.requestMs, keep);
    recentCommits.add(reading.commitMs, keep);
    const Verdict verdict = std::max(judge(recentRequests, quietRequests, limits.minMargin),
                                     judge(recentCommits, quietCommits, limits.commitMinMargin));
    switch (verdict) {
    case Verdict::FarAbove:
        // Halving, then a pause in the growth, so that one slow spell does not start a
        // saw-tooth of halving and regrowing at once.
        slowDown(0.5, Limit::Unknown);
        heldForMs = limits.holdMs;
        return;
    case Verdict::WellAbove:
        // Past the disk's limit by far (a climb that outran the readings): halved, and the climb
        // back is the slow one from there.
        slowDown(0.5, Limit::AtMostTheNewRate);
        awaitingVerdict = true;
        return;
    case Verdict::Above:
        slowDown(limits.easing, Limit::JustBelowTheRate);
        awaitingVerdict = true;
        return;
    case Verdict::NoData:
        // Not enough readings yet to judge by (after a start or a slow-down): the rate stays.
        return;
    case Verdict::NotFarAbove:
        // No spread of the quiet level yet for the finer verdict (a signal whose quiet windows
        // read nothing so far): the climb goes on while no signal is far above its quiet level,
        // except after easing off, where the rate waits for a quiet verdict at the new rate
        // (growing meanwhile, a load that stays would raise it a little each time before the
        // verdict came).
        if (awaitingVerdict)
            return;
        break;
    case Verdict::Quiet:
        awaitingVerdict = false;
        break;
    }
    if (heldForMs > 0)
        return;
    grow(windowMs, headroom());
}

void AdaptivePace::observeQuiet(const PaceSignals &reading, double busyPercent, qint64 windowMs)
{
    const bool diskEmpty = reading.requestMs <= 0 && busyPercent <= 0;
    // A request that completed, or time with requests in flight: the disk's statistics count.
    if (!diskEmpty)
        countersMove = true;
    // Counters never seen to move (the disk's statistics switched off) read empty whoever is on
    // the disk: no data, and the rate stays. A journal commit that ended in the window is data
    // of its own, for the journal's quiet level, whatever the disk's counters say.
    if (diskEmpty && reading.commitMs <= 0 && !countersMove)
        return;
    // A disk with requests in flight on which none completed is not an empty one: its requests
    // take longer than the window (a deep queue, a throttled volume).
    if (diskEmpty && reading.commitMs <= 0) {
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
        ceiling = 0;
        awaitingVerdict = false;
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
    // The first minQuietWindows after every window with deletions. The windows that check for
    // nobody else follow one another at once: one span as long as they are, so that a
    // foreground that syncs at any phase once in that span is seen. While nobody else is there,
    // the windows that look again come about once a second, each drawn within the jitter, so
    // that a foreground that comes and syncs once a second is not missed at one phase every
    // time. Otherwise every quietEveryMs.
    const bool first = quietWindowsTaken < limits.minQuietWindows;
    const qint64 every = alone ? aloneEveryMs : checkingAlone || first ? 0 : limits.quietEveryMs;
    if (lastQuietMs >= 0 && nowMs - lastQuietMs < every)
        return false;
    ++quietWindowsTaken;
    lastQuietMs = nowMs;
    aloneEveryMs = qint64(double(limits.quietEveryAloneMs) * varied());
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
    // The bucket holds the largest batch the jitter may ask for, so that a pause longer than a
    // batch's (a slow deletion, a quiet window) is not made up for with a larger one; the first
    // batch's worth goes at once (a file that costs more than a batch waits for the rest of its
    // tokens).
    const double batch = std::max(1.0, currentRate * double(limits.batchMs) / 1000.0);
    const double largest = batch * (1 + jitter());
    if (lastRefillMs < 0) {
        lastRefillMs = nowMs;
        tokens = batch;
    }
    tokens = std::min(largest, tokens + currentRate * double(nowMs - lastRefillMs) / 1000.0);
    lastRefillMs = nowMs;
    const qint64 charged = std::clamp<qint64>(bytes, 0, limits.maxChargedBytes);
    const double cost = 1.0 + double(charged) / double(limits.bytesPerToken);
    tokens -= cost;
    // In debt, the file waits until the debt is paid and the rest of the next batch (its size
    // drawn now) is in the bucket too, so that the next files go one after another, and the
    // pauses come between batches. The wait is bounded before it becomes a whole number: with
    // the limits as shipped it is at most a batch and a quarter and 65 tokens at 20 a second
    // (4.5 s), but limits that let the rate near 0 would make it past any qint64, or infinite. A
    // minute a file still ends the run.
    const double waitTokens = tokens >= 0 ? 0 : std::max(1.0, batch * varied()) - 1 - tokens;
    const double waitMs = waitTokens * 1000.0 / currentRate;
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
