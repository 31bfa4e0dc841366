// Loss accounting of continuous acquisition (menu entry C), judged against
// the scan rate measured from the run itself.
//
// The board has no overflow flag, but its rate generator is a clock: every
// scan it made is either received, still in its input buffer, or lost:
//
//     lost = produced - received - left in the buffer
//
// How many it produced depends on its rate clock, which is not taken on
// trust: the rate is measured from the run, in a way that a loss cannot bias.
//
// Checkpoints. The start (rate A started on a cleared buffer: 0 left), each
// reading of IN_THRESHOLD_FLAG clear (fewer than a block left) and the stop
// (the left measured after the drain, by moving IN_THRESHOLD), each
// bracketed by host time stamps taken just before and just after. Readings
// of the flag set (at least a block left) serve inside chains.
//
// Loss-free intervals. The board holds at least two blocks. Between two
// consecutive clear readings with at most one block transfer in between,
// no scan can have been lost: a loss needs the buffer full, one transfer
// takes out one block, so the second reading would have found a block
// waiting. A run of such intervals is a chain; it may begin at the start
// and end at the stop (drain transfers counted). A failed transfer breaks
// the chain: what it took from the board is unknown.
//
// The rate. Over a span a..b between checkpoints, produced = received +
// left(b) - left(a) + lost, with lost >= 0, and the board makes r scans a
// host second, one scan of rounding at each end. So every span bounds r
// from below, whatever was lost, and every chain (no loss) also bounds it
// from above. A set reading knows the left from below as a clear one knows
// it from above: inside a chain, the span from its first set reading to its
// end bounds r from above, and the span from its start to its last set
// reading from below, each uncertain by less than a block once rather than
// twice (not at all at the start and at a measured stop). The lower bound is
// the best over all pairs of span checkpoints (the start, the first clear
// reading after each whole second, the stop), the chains and sums of chains;
// the upper bound the best over the chains and sums of chains that span at
// least RATE_CHAIN_SECONDS and RATE_CHAIN_BLOCKS. The rate counts as measured
// when such an upper bound exists and lies above the lower one; it is given
// as the middle of the bounds plus or minus half their distance.
//
// The loss. Its bounds over the whole run take the measured rate's bounds
// on the side least favourable to a loss:
//     low  = rLow  * (stop early - start late) - 1 - received - left at most
//     high = rHigh * (stop late - start early) + 1 - received - left at least
// and between consecutive span checkpoints (about a second apart) the same
// lower bound places a loss in the second in which the longest unproven
// interval inside it ended; their sum also bounds the whole loss from below.
// A loss is reported when its lower bound is above 0, as the middle of the
// bounds plus or minus half their distance. A whole run never reports one.
//
// Limits:
// - The board must hold at least two blocks (8192 words); with less, chains
//   are not proven loss-free and the upper bound of the rate may be wrong.
// - A loss smaller than about two blocks plus the rate's uncertainty over the
//   run may go unreported: it stays within the tolerance of a whole run.
// - A run with no chain long enough (a reader that never reads the flag clear
//   with at most one transfer since the last time, for a quarter of a
//   second) leaves the rate unmeasured; the loss is then judged against the
//   set rate with the crystal allowance SCAN_CLOCK_PPM, which a board whose
//   clock is further off defeats.
// - All times are host times: the rate is scans per host second.
// A host stall inside a bracket widens the bounds rather than producing a
// loss that did not happen.
#pragma once

#include <cstdint>

// Board rate clock against the host clock, both ways, in parts per million:
// the allowance of an ordinary crystal, used when the rate is not measured
// and to decide whether the measured rate departs from the set one.
constexpr double SCAN_CLOCK_PPM = 100.0;
constexpr uint32_t LOST_SECONDS_MAX = 16;   // seconds of the run listed by number
constexpr uint32_t SPAN_POINTS_MAX = 4096;  // span checkpoints kept; thinned out when full
constexpr double RATE_CHAIN_SECONDS = 0.25; // the shortest chain that measures the rate
constexpr double RATE_CHAIN_BLOCKS = 8;
// Chains go into sums by length, so that short ones do not spoil long ones.
constexpr uint32_t CHAIN_SUM_CLASSES = 4;

// A checkpoint: when, what was received by then, and what the board held.
struct ScanPoint {
    double early;      // host seconds just before and just after
    double late;
    double received;   // scans received by then
    double leftMin;    // scans in the board's buffer then
    double leftMax;    // infinite: not known
    double gapEnd;     // early of the end of the longest unproven interval
    double gapLength;  //   since the previous span point; 0: none
};

// A chain: its first checkpoint, and the first and last readings of the
// flag set inside it (at least a block left then), which bound the left
// from below where a clear reading bounds it from above.
struct ScanChain {
    ScanPoint first;
    bool hasSet;
    ScanPoint firstSet;
    ScanPoint lastSet;
};

// Closed chains summed: for the upper bound, received plus the spreads
// (left at most at the end - left at least at the start) over at least
// `upShortest` host seconds; for the lower bound, the same with left at
// least at the end - left at most at the start, over at most `lowLongest`.
struct ScanChainSum {
    double upReceived;
    double upSpread;
    double upShortest;
    double lowReceived;
    double lowSpread;
    double lowLongest;
    uint32_t chains;
};

struct ScanAccount {
    double rateSet;         // scans a second the divisor asks for at the nominal clock
    double wordsPerScan;
    double blockScans;      // a threshold's worth, the reading of the flag's granularity
    double received;        // scans moved out of the board
    ScanPoint start;
    ScanPoint last;         // the last checkpoint (a clear reading or the stop)
    ScanPoint lastClear;    // the last clear reading (the start before the first)
    uint32_t transfers;     // since the last clear reading
    bool transferFailed;    //   and one of them failed
    bool stopped;           // AccountStop was called
    bool finished;          // AccountLeft was called: the stop is a checkpoint
    double stopEarly;       // host seconds just before and after the stop of rate A
    double stopLate;
    double leftLow;         // scans left after the stop
    double leftHigh;        // negative: not measured
    bool setSeen;           // a set reading since the last clear one
    ScanPoint firstSet;     //   the first and the last of them
    ScanPoint lastSet;
    bool chainOpen;
    ScanChain chain;
    double pendingGapEnd;   // the longest unproven interval since the last span point
    double pendingGapLength;
    double nextSpanAt;      // seconds of the run after which a clear reading is a span point
    double spanSpacing;
    ScanPoint spans[SPAN_POINTS_MAX];
    uint32_t spanCount;
    bool haveRateHigh;
    double rateLow;         // the best bounds from single chains
    double rateHigh;
    ScanChainSum sums[CHAIN_SUM_CLASSES];
};

struct ScanLoss {
    bool lost;          // scans were certainly lost
    double scans;       // best estimate
    double tolerance;   // plus or minus
    double low;         // the bounds
    double high;
    bool rateMeasured;  // false: judged against the set rate
    double rateLow;     // scans per host second, the bounds used
    double rateHigh;
    double rate;        // middle of the bounds, and half their distance
    double rateTolerance;
    bool rateDeparts;   // measured, and wholly outside the set rate's crystal allowance
    uint32_t lostSeconds[LOST_SECONDS_MAX];  // 1 = the first second of the run
    uint32_t lostSecondCount;                // may pass LOST_SECONDS_MAX
    uint32_t lastSecond;                     // the last one counted
};

// Host monotonic time in seconds, for the brackets.
double HostSeconds();

// Rate generator A started between `early` and `late` on a cleared buffer,
// at `rateSet` scans a second as the divisor asks.
void AccountStart(ScanAccount *account, double rateSet, uint32_t wordsPerScan, uint32_t blockWords,
                  double early, double late);
// One block transfer that delivered `words` words.
void AccountReceived(ScanAccount *account, uint32_t words);
// One block transfer that failed: what it took from the board is unknown.
void AccountTransferFailed(ScanAccount *account);
// IN_THRESHOLD_FLAG read clear between `early` and `late`.
void AccountBelowThreshold(ScanAccount *account, double early, double late);
// IN_THRESHOLD_FLAG read set between `early` and `late` (a block waiting).
void AccountAboveThreshold(ScanAccount *account, double early, double late);
// Rate generator A stopped between `early` and `late`. The drain transfers
// after it are counted by AccountReceived as before.
void AccountStop(ScanAccount *account, double early, double late);
// Words left in the input buffer after the stop and the drain: at least
// `low`; `measured` false when no upper bound could be found.
void AccountLeft(ScanAccount *account, uint32_t low, bool measured);
// The account is large (its span checkpoints): keep it static, not on a stack.
ScanLoss AccountResult(const ScanAccount *account);
