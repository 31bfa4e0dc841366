// The loss accounting of entry C against a board simulated on paper: a rate
// clock that need not run at the rate set, a reader that takes a block
// whenever one is waiting, losses and host stalls placed exactly where the
// case wants them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "scan_account.h"

namespace {

constexpr uint32_t kBlockWords = 4096;
constexpr double kBlockScans = 1024;
constexpr double kSet = 1000000;  // scans a second the divisor asks for

struct Case {
    const char *name;
    double trueRate;      // scans a host second the board really makes
    double seconds;       // run length
    double holdAt = 0;    // when the reader is held off (0: never)
    double holdSeconds = 0;
    bool leftMeasured = true;
    double stallAt = 0;   // a host stall inside one reading's bracket (0: none)
    double stallSeconds = 0;
    double set = kSet;
    double capacityScans = 2048;  // 8192 words: the least the board holds
    double step = 0.0005;         // the reader looks this often
};

struct PaperRun {
    ScanLoss loss;
    double lost;  // scans that did not fit the board's buffer
};

// Runs the paper board through the account.
PaperRun RunPaperBoard(const Case &c, ScanAccount *account) {
    const double t0 = 100.0;  // host time of the start
    AccountStart(account, c.set, 4, kBlockWords, t0 - 2e-6, t0 + 2e-6);
    double level = 0;
    double made = 0;
    double dropped = 0;
    bool stalled = false;
    auto produce = [&](double until) {
        const double now = std::floor(until * c.trueRate);
        level += now - made;
        made = now;
        if (level > c.capacityScans) {
            dropped += level - c.capacityScans;
            level = c.capacityScans;
        }
    };
    // Rounded, not cut: 3 / 0.0005 held at x87's extended precision is just
    // under 6000, and a look fewer leaves the board a gap that loses scans.
    const long looks = std::lround(c.seconds / c.step);
    for (long i = 1; i < looks; ++i) {
        const double t = t0 + static_cast<double>(i) * c.step;
        produce(t - t0);
        if (c.holdAt != 0 && t >= t0 + c.holdAt && t < t0 + c.holdAt + c.holdSeconds) continue;
        while (level >= kBlockScans) {
            AccountAboveThreshold(account, t, t + 1e-6);
            AccountReceived(account, kBlockWords);
            level -= kBlockScans;
        }
        double late = t + 1e-6;
        if (c.stallAt != 0 && !stalled && t >= t0 + c.stallAt) {
            // The host took the CPU between the reading and the stamp after it.
            late = t + c.stallSeconds;
            stalled = true;
        }
        AccountBelowThreshold(account, t, late);
    }
    const double stop = t0 + c.seconds;
    produce(c.seconds);
    AccountStop(account, stop - 1e-6, stop + 1e-6);
    while (level >= kBlockScans) {  // the drain
        AccountReceived(account, kBlockWords);
        level -= kBlockScans;
    }
    AccountLeft(account, static_cast<uint32_t>(level * 4), c.leftMeasured);
    return {AccountResult(account), dropped};
}

double Ppm(double ppm) { return kSet * (1 + ppm * 1e-6); }

const double kSlow = Ppm(-1000);
const double kFast = Ppm(+1000);
const double k30MHz = kSet * 30.0 / 24.0;

// The second (from 1) of a host time of the run.
uint32_t SecondOf(double t) { return static_cast<uint32_t>(t) + 1; }

TEST(ScanAccount, JudgesLossAgainstTheMeasuredRateAtAnyClock) {
    const Case cases[] = {
        {"exact clock, whole", kSet, 3},
        {"-1000 ppm, whole", kSlow, 3},
        {"-1000 ppm, whole over a minute", kSlow, 60},
        {"-1000 ppm, held early", kSlow, 3, 0.3, 0.03},
        {"-1000 ppm, held in the middle", kSlow, 3, 1.5, 0.03},
        {"-1000 ppm, held to the stop", kSlow, 3.5, 3.45, 0.1},
        {"+1000 ppm, whole", kFast, 3},
        {"+1000 ppm, held early", kFast, 3, 0.3, 0.03},
        {"+1000 ppm, held in the middle", kFast, 3, 1.5, 0.03},
        {"+1000 ppm, held to the stop", kFast, 3.5, 3.45, 0.1},
        {"30 MHz for 24, whole", k30MHz, 3},
        {"30 MHz for 24, held early", k30MHz, 3, 0.3, 0.03},
        {"30 MHz for 24, held in the middle", k30MHz, 3, 1.5, 0.03},
        {"30 MHz for 24, held to the stop", k30MHz, 3.5, 3.45, 0.1},
        {"30 MHz for 24, held, the left unmeasured", k30MHz, 3, 2.5, 0.03, false},
        {"30 MHz for 24 at a slow rate, held 6 s", 1250, 30, 8.2, 6.0, true, 0, 0, 1000, 2048, 0.01},
        {"-1000 ppm, a 40 ms stall inside a bracket", kSlow, 3, 0, 0, true, 1.5, 0.04},
        {"+1000 ppm, held, and a stall inside a bracket", kFast, 3, 2.2, 0.03, true, 0.7, 0.04},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto account = std::make_unique<ScanAccount>();
        const PaperRun run = RunPaperBoard(c, account.get());
        const ScanLoss &loss = run.loss;
        ASSERT_TRUE(loss.rateMeasured);
        EXPECT_LE(loss.rateLow, c.trueRate);
        EXPECT_GE(loss.rateHigh, c.trueRate);
        EXPECT_LE(std::fabs(loss.rate - c.trueRate), loss.rateTolerance);
        EXPECT_EQ(loss.rateDeparts, std::fabs(c.trueRate / c.set - 1) > SCAN_CLOCK_PPM * 1e-6)
            << loss.rateLow << " .. " << loss.rateHigh;

        EXPECT_LE(loss.low, run.lost) << "the lower bound must never pass the truth";
        EXPECT_GE(loss.high, run.lost);
        if (run.lost == 0) {
            EXPECT_FALSE(loss.lost) << loss.scans << " +- " << loss.tolerance;
            EXPECT_EQ(loss.lostSecondCount, 0u);
            continue;
        }
        ASSERT_GT(run.lost, 4 * kBlockScans) << "the case must lose more than its tolerance";
        EXPECT_TRUE(loss.lost);
        EXPECT_LE(std::fabs(loss.scans - run.lost), loss.tolerance) << loss.scans << " for " << run.lost;
        // The tolerance is the uncertainty of a few blocks, not of the clock.
        EXPECT_LT(loss.tolerance, 3 * kBlockScans);
        ASSERT_EQ(loss.lostSecondCount, 1u) << "one loss, one second";
        EXPECT_EQ(loss.lostSeconds[0], SecondOf(std::min(c.holdAt + c.holdSeconds, c.seconds - 1e-3)));
    }
}

// A reader that looks often sees the flag set within a few scans of a block:
// those readings bound the left from below, and with them the rate comes
// within a few ppm even when a loss splits the run.
TEST(ScanAccount, ReadingsOfTheFlagSetMeasureTheRateClosely) {
    for (const double rate : {kSlow, kFast, k30MHz}) {
        Case c{"a reader that looks every 20 us", rate, 2, 1.0, 0.03};
        c.step = 20e-6;
        auto account = std::make_unique<ScanAccount>();
        const PaperRun run = RunPaperBoard(c, account.get());
        ASSERT_TRUE(run.loss.rateMeasured);
        EXPECT_LE(run.loss.rateLow, rate);
        EXPECT_GE(run.loss.rateHigh, rate);
        EXPECT_LT(run.loss.rateTolerance, rate * 50e-6);
        EXPECT_TRUE(run.loss.lost);
        EXPECT_LE(std::fabs(run.loss.scans - run.lost), run.loss.tolerance);
    }
}

// A reader that never reads the flag clear with at most one transfer since
// the last time proves no interval loss-free: the rate is not measured, and
// the loss is judged against the set rate with the crystal allowance.
TEST(ScanAccount, FallsBackToTheSetRateWhenNoChainMeasuresIt) {
    Case c{"a reader three blocks behind", kSet, 3};
    c.step = 3 * kBlockScans / kSet;
    c.capacityScans = 64 * kBlockScans;
    auto account = std::make_unique<ScanAccount>();
    const PaperRun whole = RunPaperBoard(c, account.get());
    EXPECT_EQ(whole.lost, 0);
    EXPECT_FALSE(whole.loss.rateMeasured);
    EXPECT_FALSE(whole.loss.rateDeparts);
    EXPECT_DOUBLE_EQ(whole.loss.rateLow, kSet * (1 - SCAN_CLOCK_PPM * 1e-6));
    EXPECT_DOUBLE_EQ(whole.loss.rateHigh, kSet * (1 + SCAN_CLOCK_PPM * 1e-6));
    EXPECT_FALSE(whole.loss.lost);

    // The same reader held off for 100 ms past a deep buffer.
    c.holdAt = 1.2;
    c.holdSeconds = 0.1;
    c.capacityScans = 16 * kBlockScans;
    const PaperRun held = RunPaperBoard(c, account.get());
    ASSERT_GT(held.lost, 4 * kBlockScans);
    EXPECT_FALSE(held.loss.rateMeasured);
    EXPECT_TRUE(held.loss.lost);
    EXPECT_LE(held.loss.low, held.lost);
    EXPECT_GE(held.loss.high, held.lost);
}

// Over a long run the span checkpoints fill up and are thinned out; the
// bounds stay sound and the loss is still placed.
TEST(ScanAccount, KeepsItsBoundsWhenTheCheckpointsAreThinnedOut) {
    Case c{"slow rate, long run", 1024 * (1 - 1e-3), 5000, 3000.5, 3.0};
    c.set = 1024;
    c.step = 0.2;
    auto account = std::make_unique<ScanAccount>();
    const PaperRun run = RunPaperBoard(c, account.get());
    ASSERT_TRUE(run.loss.rateMeasured);
    EXPECT_LE(run.loss.rateLow, c.trueRate);
    EXPECT_GE(run.loss.rateHigh, c.trueRate);
    ASSERT_GT(run.lost, 0);
    EXPECT_LE(run.loss.low, run.lost);
    EXPECT_GE(run.loss.high, run.lost);
    EXPECT_LT(account->spanCount, SPAN_POINTS_MAX);
}

}  // namespace
