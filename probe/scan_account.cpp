// Loss accounting of continuous acquisition; see scan_account.h.
#include "scan_account.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace {

constexpr double PPM = 1e-6;
// Production is a whole number of scans: what the clock says, rounded down.
constexpr double ROUNDING_SCANS = 1.0;
constexpr double SPAN_SECONDS = 1.0;  // span checkpoints, at first
constexpr double SECONDS_PER_RUN_SECOND = 1.0;
constexpr double UNKNOWN = std::numeric_limits<double>::infinity();
// Shortest chain, in blocks, of each sum class.
constexpr double CHAIN_SUM_BLOCKS[CHAIN_SUM_CLASSES] = {8, 32, 128, 512};

ScanPoint Point(double early, double late, double received, double leftMin, double leftMax) {
    ScanPoint p{};
    p.early = early;
    p.late = late;
    p.received = received;
    p.leftMin = leftMin;
    p.leftMax = leftMax;
    return p;
}

// Bounds of the rate from a span a..b: the lower one holds whatever was lost
// in it, the upper one only if nothing was.
double SpanRateLow(const ScanPoint &a, const ScanPoint &b) {
    const double longest = b.late - a.early;
    if (longest <= 0 || a.leftMax == UNKNOWN) return 0;
    return (b.received - a.received + b.leftMin - a.leftMax - ROUNDING_SCANS) / longest;
}

double SpanRateHigh(const ScanPoint &a, const ScanPoint &b) {
    const double shortest = b.early - a.late;
    if (shortest <= 0 || b.leftMax == UNKNOWN) return UNKNOWN;
    return (b.received - a.received + b.leftMax - a.leftMin + ROUNDING_SCANS) / shortest;
}

void KeepLongerGap(ScanPoint *into, double gapEnd, double gapLength) {
    if (gapLength > into->gapLength) {
        into->gapEnd = gapEnd;
        into->gapLength = gapLength;
    }
}

// Bounds of the rate from a chain closed at `last`, nothing lost in it;
// `high` only when the chain is long enough to measure the rate.
struct ChainRate {
    double low;
    double high;
    bool measures;
};

// The checkpoints of a chain that bound the rate from above (`up`, `end`)
// and from below (`start`, `down`): a set reading on the side where it knows
// the left better than a clear one.
struct ChainEnds {
    const ScanPoint *up;
    const ScanPoint *end;
    const ScanPoint *start;
    const ScanPoint *down;
};

ChainEnds EndsOf(const ScanChain &chain, const ScanPoint &last) {
    return {chain.hasSet ? &chain.firstSet : &chain.first, &last, &chain.first,
            chain.hasSet ? &chain.lastSet : &last};
}

ChainRate RateOfChain(double blockScans, const ScanChain &chain, const ScanPoint &last) {
    const ChainEnds ends = EndsOf(chain, last);
    ChainRate r{SpanRateLow(chain.first, last), UNKNOWN, false};
    const double low = SpanRateLow(*ends.start, *ends.down);
    if (low > r.low) r.low = low;
    const double blocks = (last.received - chain.first.received) / blockScans;
    if (last.early - chain.first.late >= RATE_CHAIN_SECONDS && blocks >= RATE_CHAIN_BLOCKS) {
        r.high = SpanRateHigh(chain.first, last);
        const double high = SpanRateHigh(*ends.up, *ends.end);
        if (high < r.high) r.high = high;
        r.measures = r.high != UNKNOWN;
    }
    return r;
}

// Adds a chain to every sum class it is long enough for.
void AddToSums(ScanChainSum *sums, double blockScans, const ScanChain &chain, const ScanPoint &last) {
    const ChainEnds ends = EndsOf(chain, last);
    const double blocks = (last.received - chain.first.received) / blockScans;
    for (uint32_t c = 0; c < CHAIN_SUM_CLASSES; ++c) {
        if (blocks < CHAIN_SUM_BLOCKS[c]) break;
        ScanChainSum &s = sums[c];
        s.upReceived += ends.end->received - ends.up->received;
        s.upSpread += ends.end->leftMax - ends.up->leftMin;
        s.upShortest += ends.end->early - ends.up->late;
        s.lowReceived += ends.down->received - ends.start->received;
        s.lowSpread += ends.down->leftMin - ends.start->leftMax;
        s.lowLongest += ends.down->late - ends.start->early;
        ++s.chains;
    }
}

bool ChainUsable(const ScanChain &chain, const ScanPoint &last) {
    return last.early > chain.first.late && last.leftMax != UNKNOWN && chain.first.leftMax != UNKNOWN;
}

// A chain closed: its bounds go to the single-chain bounds, and it joins
// the sums.
void CloseChain(ScanAccount *a, const ScanPoint &last) {
    if (!ChainUsable(a->chain, last)) return;
    const ChainRate r = RateOfChain(a->blockScans, a->chain, last);
    if (r.low > a->rateLow) a->rateLow = r.low;
    if (r.measures && (!a->haveRateHigh || r.high < a->rateHigh)) {
        a->rateHigh = r.high;
        a->haveRateHigh = true;
    }
    AddToSums(a->sums, a->blockScans, a->chain, last);
}

// Halves the span checkpoints when they are full: every other one goes, its
// unproven interval passing to the next that stays, and the spacing doubles.
void ThinSpans(ScanAccount *a) {
    uint32_t kept = 1;  // the start stays
    for (uint32_t i = 2; i < a->spanCount; i += 2) {
        ScanPoint p = a->spans[i];
        KeepLongerGap(&p, a->spans[i - 1].gapEnd, a->spans[i - 1].gapLength);
        a->spans[kept++] = p;
    }
    if (a->spanCount % 2 == 0) {  // the last one went: its interval waits for the next
        const ScanPoint &gone = a->spans[a->spanCount - 1];
        if (gone.gapLength > a->pendingGapLength) {
            a->pendingGapEnd = gone.gapEnd;
            a->pendingGapLength = gone.gapLength;
        }
    }
    a->spanCount = kept;
    a->spanSpacing *= 2;
}

void AddSpan(ScanAccount *a, ScanPoint p) {
    if (a->spanCount == SPAN_POINTS_MAX) ThinSpans(a);
    KeepLongerGap(&p, a->pendingGapEnd, a->pendingGapLength);
    a->pendingGapEnd = 0;
    a->pendingGapLength = 0;
    a->spans[a->spanCount++] = p;
}

// The interval from the last checkpoint to `p`: extends the chain when it is
// proven loss-free, otherwise closes it and is noted as unproven.
void Advance(ScanAccount *a, const ScanPoint &p, bool lossFree) {
    if (lossFree) {
        if (!a->chainOpen) {
            a->chain = ScanChain{};
            a->chain.first = a->last;
            a->chainOpen = true;
        }
        // The interval's set readings are inside the chain now.
        if (a->setSeen) {
            if (!a->chain.hasSet) a->chain.firstSet = a->firstSet;
            a->chain.lastSet = a->lastSet;
            a->chain.hasSet = true;
        }
    } else {
        if (a->chainOpen) CloseChain(a, a->last);
        a->chainOpen = false;
        const double length = p.late - a->last.early;
        if (length > a->pendingGapLength) {
            a->pendingGapEnd = p.early;
            a->pendingGapLength = length;
        }
    }
    a->last = p;
    a->transfers = 0;
    a->transferFailed = false;
    a->setSeen = false;
}

bool ProvenLossFree(const ScanAccount *a) { return a->transfers <= 1 && !a->transferFailed; }

void MarkSecond(const ScanAccount *a, ScanLoss *loss, double when) {
    const auto second = static_cast<uint32_t>((when - a->start.early) / SECONDS_PER_RUN_SECOND) + 1;
    if (loss->lostSecondCount != 0 && loss->lastSecond == second) return;
    if (loss->lostSecondCount < LOST_SECONDS_MAX) loss->lostSeconds[loss->lostSecondCount] = second;
    loss->lastSecond = second;
    ++loss->lostSecondCount;
}

// The measured bounds of the rate; false when no chain gives an upper bound
// below which the lower one stays.
bool MeasureRate(const ScanAccount *a, const ScanPoint &end, double *low, double *high) {
    double rLow = a->rateLow;
    double rHigh = a->haveRateHigh ? a->rateHigh : UNKNOWN;
    ScanChainSum sums[CHAIN_SUM_CLASSES];
    for (uint32_t c = 0; c < CHAIN_SUM_CLASSES; ++c) sums[c] = a->sums[c];
    // The chain still open at the end.
    if (a->chainOpen && ChainUsable(a->chain, end)) {
        const ChainRate r = RateOfChain(a->blockScans, a->chain, end);
        if (r.low > rLow) rLow = r.low;
        if (r.measures && r.high < rHigh) rHigh = r.high;
        AddToSums(sums, a->blockScans, a->chain, end);
    }
    for (const ScanChainSum &s : sums) {
        if (s.chains == 0) continue;
        const double rounding = ROUNDING_SCANS * s.chains;
        const double sumLow = (s.lowReceived + s.lowSpread - rounding) / s.lowLongest;
        if (sumLow > rLow) rLow = sumLow;
        if (s.upShortest >= RATE_CHAIN_SECONDS) {
            const double sumHigh = (s.upReceived + s.upSpread + rounding) / s.upShortest;
            if (sumHigh < rHigh) rHigh = sumHigh;
        }
    }
    for (uint32_t i = 0; i < a->spanCount; ++i) {
        for (uint32_t j = i + 1; j < a->spanCount; ++j) {
            const double spanLow = SpanRateLow(a->spans[i], a->spans[j]);
            if (spanLow > rLow) rLow = spanLow;
        }
        const double toEnd = SpanRateLow(a->spans[i], end);
        if (toEnd > rLow) rLow = toEnd;
    }
    *low = rLow;
    *high = rHigh;
    return rHigh != UNKNOWN && rHigh >= rLow;
}

}  // namespace

double HostSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void AccountStart(ScanAccount *a, double rateSet, uint32_t wordsPerScan, uint32_t blockWords, double early,
                  double late) {
    *a = ScanAccount{};
    a->rateSet = rateSet;
    a->wordsPerScan = wordsPerScan;
    a->blockScans = static_cast<double>(blockWords) / wordsPerScan;
    a->leftHigh = -1;
    a->start = Point(early, late, 0, 0, 0);
    a->last = a->start;
    a->lastClear = a->start;
    a->spanSpacing = SPAN_SECONDS;
    a->nextSpanAt = SPAN_SECONDS;
    AddSpan(a, a->start);
}

void AccountReceived(ScanAccount *a, uint32_t words) {
    a->received += words / a->wordsPerScan;
    ++a->transfers;
}

void AccountTransferFailed(ScanAccount *a) {
    ++a->transfers;
    a->transferFailed = true;
}

void AccountBelowThreshold(ScanAccount *a, double early, double late) {
    if (a->stopped) return;
    // Fewer than a block's words: at most a block of scans, to be safe with
    // a scan that straddles the threshold.
    const ScanPoint p = Point(early, late, a->received, 0, a->blockScans);
    Advance(a, p, ProvenLossFree(a));
    a->lastClear = p;
    const double elapsed = early - a->start.early;
    if (elapsed >= a->nextSpanAt) {
        AddSpan(a, p);
        a->nextSpanAt = (std::floor(elapsed / a->spanSpacing) + 1) * a->spanSpacing;
    }
}

void AccountAboveThreshold(ScanAccount *a, double early, double late) {
    if (a->stopped) return;
    // At least a block's words: at least a block of scans less the part of
    // one that may straddle the threshold.
    const ScanPoint p = Point(early, late, a->received, a->blockScans - 1, UNKNOWN);
    if (!a->setSeen) a->firstSet = p;
    a->lastSet = p;
    a->setSeen = true;
}

void AccountStop(ScanAccount *a, double early, double late) {
    a->stopped = true;
    a->stopEarly = early;
    a->stopLate = late;
}

// The stop is the run's last checkpoint: what was received by the end of the
// drain and what it left. The interval from the last clear reading to it is
// loss-free on the same terms as the others, the drain transfers counted,
// provided the left is measured and below a block, as a clear reading's.
void AccountLeft(ScanAccount *a, uint32_t low, bool measured) {
    a->leftLow = std::floor(low / a->wordsPerScan);
    a->leftHigh = measured ? std::ceil(low / a->wordsPerScan) : -1;
    if (!a->stopped || a->finished) return;
    a->finished = true;
    // Without the left the stop closes no span: the last clear reading does.
    if (!measured && a->lastClear.early > a->spans[a->spanCount - 1].early) AddSpan(a, a->lastClear);
    const ScanPoint stop =
        Point(a->stopEarly, a->stopLate, a->received, a->leftLow, measured ? a->leftHigh : UNKNOWN);
    const bool lossFree = ProvenLossFree(a) && measured && a->leftHigh < a->blockScans;
    Advance(a, stop, lossFree);
    if (a->chainOpen) CloseChain(a, stop);
    a->chainOpen = false;
    AddSpan(a, stop);
}

ScanLoss AccountResult(const ScanAccount *a) {
    ScanLoss loss{};
    // A run that never stopped the rate is judged at its last clear reading.
    const ScanPoint &end = a->last;
    loss.rateMeasured = MeasureRate(a, end, &loss.rateLow, &loss.rateHigh);
    if (!loss.rateMeasured) {
        loss.rateLow = a->rateSet * (1.0 - SCAN_CLOCK_PPM * PPM);
        loss.rateHigh = a->rateSet * (1.0 + SCAN_CLOCK_PPM * PPM);
    }
    loss.rate = (loss.rateLow + loss.rateHigh) / 2;
    loss.rateTolerance = (loss.rateHigh - loss.rateLow) / 2;
    loss.rateDeparts = loss.rateMeasured && (loss.rateLow > a->rateSet * (1.0 + SCAN_CLOCK_PPM * PPM) ||
                                             loss.rateHigh < a->rateSet * (1.0 - SCAN_CLOCK_PPM * PPM));

    // Between consecutive span checkpoints, and from the last one to the end.
    double floorSum = 0;
    auto interval = [&](const ScanPoint &from, const ScanPoint &to, double gapEnd) {
        if (to.leftMax == UNKNOWN || to.early <= from.late) return;
        const double floor = loss.rateLow * (to.early - from.late) - ROUNDING_SCANS -
                             (to.received - from.received) - (to.leftMax - from.leftMin);
        if (floor <= 0) return;
        floorSum += floor;
        MarkSecond(a, &loss, gapEnd != 0 ? gapEnd : to.early);
    };
    for (uint32_t i = 1; i < a->spanCount; ++i) interval(a->spans[i - 1], a->spans[i], a->spans[i].gapEnd);
    const ScanPoint &lastSpan = a->spans[a->spanCount - 1];
    if (end.early > lastSpan.early) interval(lastSpan, end, a->pendingGapEnd);

    double low = end.leftMax != UNKNOWN ? loss.rateLow * (end.early - a->start.late) - ROUNDING_SCANS -
                                              end.received - end.leftMax
                                        : 0;
    // Up to the last clear reading, when the stop's left is not known.
    if (end.leftMax == UNKNOWN && a->lastClear.early > a->start.early) {
        const double clear = loss.rateLow * (a->lastClear.early - a->start.late) - ROUNDING_SCANS -
                             a->lastClear.received - a->lastClear.leftMax;
        if (clear > low) low = clear;
    }
    if (low < floorSum) low = floorSum;
    double high = loss.rateHigh * (end.late - a->start.early) + ROUNDING_SCANS - end.received - end.leftMin;
    if (high < low) high = low;
    loss.low = low;
    loss.high = high;
    loss.lost = low > 0;
    loss.scans = std::round((low + high) / 2);
    loss.tolerance = std::ceil((high - low) / 2);
    return loss;
}
