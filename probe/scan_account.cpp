// Loss accounting of continuous acquisition; see scan_account.h.
#include "scan_account.h"

#include <chrono>
#include <cmath>

namespace {

constexpr double PPM = 1e-6;
// Production is a whole number of scans: what the clock says, rounded down.
constexpr double ROUNDING_SCANS = 1.0;
constexpr double SECONDS_PER_RUN_SECOND = 1.0;
// The longest interval over which a lower bound is taken: the crystal's
// share over it (100 scans at the top rate) stays well below a block.
constexpr double ANCHOR_SECONDS = 1.0;

// Scans the board made at least and at most over a span of host time known
// to lie between `shortest` and `longest` seconds.
double ProducedAtLeast(const ScanAccount *a, double shortest) {
    const double span = shortest > 0 ? shortest : 0;
    return std::floor(span * a->rate * (1.0 - SCAN_CLOCK_PPM * PPM)) - ROUNDING_SCANS;
}

double ProducedAtMost(const ScanAccount *a, double longest) {
    return std::ceil(longest * a->rate * (1.0 + SCAN_CLOCK_PPM * PPM)) + ROUNDING_SCANS;
}

void MarkSecond(ScanAccount *a, double when) {
    const auto second = static_cast<uint32_t>((when - a->startEarly) / SECONDS_PER_RUN_SECOND) + 1;
    if (a->lostSecondCount != 0 && a->lastLostSecond == second) return;
    if (a->lostSecondCount < LOST_SECONDS_MAX) a->lostSeconds[a->lostSecondCount] = second;
    a->lastLostSecond = second;
    ++a->lostSecondCount;
}

}  // namespace

double HostSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void AccountStart(ScanAccount *a, double rate, uint32_t wordsPerScan, uint32_t blockWords, double early,
                  double late) {
    *a = ScanAccount{};
    a->rate = rate;
    a->wordsPerScan = wordsPerScan;
    a->blockScans = static_cast<double>(blockWords) / wordsPerScan;
    a->startEarly = early;
    a->startLate = late;
    a->leftHigh = -1;
}

void AccountReceived(ScanAccount *a, uint32_t words) { a->received += words / a->wordsPerScan; }

// Between an earlier clear reading j (the anchor) and this one k:
//   lost(k) - lost(j) = produced(j..k) - received(j..k) - left(k) + left(j)
// with left(k) below a block and left(j) at least 0. The interval runs from
// after the first reading to before the second at the shortest. The anchor
// stays for up to ANCHOR_SECONDS, so that losses that come in pieces smaller
// than a block still add up to one that shows, and moves on once a loss has
// been counted, so that none is counted twice.
void AccountBelowThreshold(ScanAccount *a, double early, double late) {
    const double since = a->anchored ? a->anchorLate : a->startLate;
    const double sinceReceived = a->anchored ? a->anchorReceived : 0;
    const double floor =
        ProducedAtLeast(a, early - since) - (a->received - sinceReceived) - a->blockScans;
    if (floor > 0) {
        a->lossFloor += floor;
        MarkSecond(a, early);
    }
    if (floor > 0 || !a->anchored || early - a->anchorLate > ANCHOR_SECONDS) {
        a->anchored = true;
        a->anchorLate = late;
        a->anchorReceived = a->received;
    }
}

void AccountStop(ScanAccount *a, double early, double late) {
    a->stopEarly = early;
    a->stopLate = late;
}

// No clear reading closes the span from the last anchor to the stop: with
// the words left measured it is bounded as the others are, and a loss in it
// (the reader held off at the end of the run) is placed in the second of
// the stop.
void AccountLeft(ScanAccount *a, uint32_t low, bool measured) {
    a->leftLow = std::floor(low / a->wordsPerScan);
    a->leftHigh = measured ? std::ceil(low / a->wordsPerScan) : -1;
    if (!measured || a->stopEarly == 0) return;
    const double since = a->anchored ? a->anchorLate : a->startLate;
    const double sinceReceived = a->anchored ? a->anchorReceived : 0;
    const double floor = ProducedAtLeast(a, a->stopEarly - since) - (a->received - sinceReceived) - a->leftHigh;
    if (floor > 0) {
        a->lossFloor += floor;
        MarkSecond(a, a->stopEarly);
    }
}

ScanLoss AccountResult(const ScanAccount *a) {
    ScanLoss loss{};
    // The stop time stamps are what the board made its last scan by; a run
    // that never stopped the rate is judged at its last clear reading.
    const double endEarly = a->stopEarly != 0 ? a->stopEarly : a->anchorLate;
    const double endLate = a->stopLate != 0 ? a->stopLate : a->anchorLate;
    const double producedLow = ProducedAtLeast(a, endEarly - a->startLate);
    const double producedHigh = ProducedAtMost(a, endLate - a->startEarly);
    double low = a->leftHigh >= 0 ? producedLow - a->received - a->leftHigh : 0;
    if (low < a->lossFloor) low = a->lossFloor;
    double high = producedHigh - a->received - (a->leftLow > 0 ? a->leftLow : 0);
    if (high < low) high = low;
    loss.low = low;
    loss.high = high;
    loss.lost = low > 0;
    loss.scans = std::round((low + high) / 2);
    loss.tolerance = std::ceil((high - low) / 2);
    return loss;
}
