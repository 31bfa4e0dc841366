// Loss accounting of continuous acquisition (menu entry C).
//
// The board has no overflow flag, but its rate generator is a clock: it
// makes 24,000,000 / RATE_DIV scans a second from the moment RATE_DISABLE
// is cleared. Every scan it made is either received, still in its input
// buffer, or lost:
//
//     lost = produced - received - left in the buffer
//
// Produced is known from host time stamps taken just before and just after
// the register writes that start and stop rate generator A, allowing for the
// board's crystal against the host clock (SCAN_CLOCK_PPM) and one scan of
// rounding at each end. What is left in the buffer is measured once the rate
// is stopped: emptied down below the threshold by transfers, then found by
// moving IN_THRESHOLD and reading IN_THRESHOLD_FLAG. The loss is thereby
// bounded on both sides; it is reported when its lower bound is above 0,
// as the middle of the bounds plus or minus half their distance.
//
// During the run each reading of IN_THRESHOLD_FLAG clear (the buffer holds
// less than a block) bounds the loss since the previous such reading from
// below, with the crystal's share taken over that short interval only:
// those bounds place a loss in the second of the run in which it happened,
// and their sum is a lower bound of the whole loss that long runs keep.
//
// A host stall inside a bracket widens the bounds rather than producing a
// loss that did not happen: each bound takes the side of its bracket that
// is least favourable to a loss.
#pragma once

#include <cstdint>

// Board rate clock against the host clock, both ways, in parts per million:
// an ordinary crystal oscillator with ageing and temperature.
constexpr double SCAN_CLOCK_PPM = 100.0;
constexpr uint32_t LOST_SECONDS_MAX = 16;  // seconds of the run listed by number

struct ScanAccount {
    double rate;            // scans per second the board makes
    double wordsPerScan;
    double blockScans;      // a threshold's worth, the reading of the flag's granularity
    double startEarly;      // host seconds just before and after the start of rate A
    double startLate;
    double stopEarly;       // ... and of its stop; 0 while it runs
    double stopLate;
    double received;        // scans moved out of the board
    bool anchored;          // a clear flag has been read since the start
    double anchorLate;      // host seconds just after that reading
    double anchorReceived;  // scans received by then
    double lossFloor;       // sum of the interval lower bounds, scans
    double leftLow;         // scans left in the buffer after the stop
    double leftHigh;        // negative: not measured
    uint32_t lostSeconds[LOST_SECONDS_MAX];  // 1 = the first second of the run
    uint32_t lostSecondCount;                // may pass LOST_SECONDS_MAX
    uint32_t lastLostSecond;
};

struct ScanLoss {
    bool lost;        // scans were certainly lost
    double scans;     // best estimate
    double tolerance; // plus or minus
    double low;       // the bounds
    double high;
};

// Host monotonic time in seconds, for the brackets.
double HostSeconds();

void AccountStart(ScanAccount *account, double rate, uint32_t wordsPerScan, uint32_t blockWords,
                  double early, double late);
void AccountReceived(ScanAccount *account, uint32_t words);
// IN_THRESHOLD_FLAG read clear between `early` and `late`.
void AccountBelowThreshold(ScanAccount *account, double early, double late);
void AccountStop(ScanAccount *account, double early, double late);
// Words left in the input buffer after the stop: at least `low`; `measured`
// false when no upper bound could be found.
void AccountLeft(ScanAccount *account, uint32_t low, bool measured);
ScanLoss AccountResult(const ScanAccount *account);
