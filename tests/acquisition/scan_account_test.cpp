// The loss accounting of entry C against a board simulated on paper: a rate
// clock, a reader that takes a block whenever one is waiting, losses and
// host stalls placed exactly where the case wants them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scan_account.h"

namespace {

constexpr double kRate = 1000000;     // scans a second
constexpr uint32_t kBlockWords = 4096;
constexpr double kBlockScans = 1024;
constexpr double kStep = 0.0005;       // the reader looks every 0.5 ms

struct Case {
    const char *name;
    double seconds;       // run length
    double holdAt;        // when the reader is held off (0: never)
    double holdSeconds;
    double stallAt;       // a host stall inside one reading's bracket (0: none)
    double stallSeconds;
    bool leftMeasured;
    double clockPpm = 0;  // the board's crystal off its nominal rate
};

constexpr double kCapacityScans = 2048;  // 8192 words

// Runs the paper board through the account; returns the result and, in
// `lost`, the scans that did not fit the board's buffer.
ScanLoss RunPaperBoard(const Case &c, ScanAccount *account, double *lost) {
    const double t0 = 100.0;  // host time of the start
    AccountStart(account, kRate, 4, kBlockWords, t0 - 2e-6, t0 + 2e-6);
    double level = 0;
    double made = 0;
    double dropped = 0;
    bool stalled = false;
    for (double t = t0 + kStep; t < t0 + c.seconds; t += kStep) {
        const double now = std::floor((t - t0) * kRate * (1 + c.clockPpm * 1e-6));
        level += now - made;
        made = now;
        if (level > kCapacityScans) {
            dropped += level - kCapacityScans;
            level = kCapacityScans;
        }
        if (c.holdAt != 0 && t >= t0 + c.holdAt && t < t0 + c.holdAt + c.holdSeconds) continue;
        while (level >= kBlockScans) {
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
    AccountStop(account, stop - 1e-6, stop + 1e-6);
    level += std::floor(c.seconds * kRate * (1 + c.clockPpm * 1e-6)) - made;  // since the last look
    if (level > kCapacityScans) {
        dropped += level - kCapacityScans;
        level = kCapacityScans;
    }
    AccountLeft(account, static_cast<uint32_t>(level * 4), c.leftMeasured);
    *lost = dropped;
    return AccountResult(account);
}

TEST(ScanAccount, ReportsALossOnlyWhenThereIsOneAndThenWithinItsTolerance) {
    const Case cases[] = {
        {"no loss", 3, 0, 0, 0, 0, true},
        {"no loss, a 40 ms stall inside a bracket", 3, 0, 0, 1.5, 0.04, true},
        {"the reader held 30 ms in second 2", 3, 1.25, 0.03, 0, 0, true},
        {"the reader held 2.5 ms: a loss below a block", 3, 1.25, 0.0025, 0, 0, true},
        {"the reader held 30 ms, the words left unmeasured", 3, 2.5, 0.03, 0, 0, false},
        {"no loss over ten minutes", 600, 0, 0, 0, 0, true},
        {"no loss over ten minutes, the crystal 80 ppm slow", 600, 0, 0, 0, 0, true, -80},
        {"the reader held 30 ms, the crystal 80 ppm fast", 600, 300.5, 0.03, 0, 0, true, 80},
        {"the reader held from 50 ms before the stop", 3.5, 3.45, 0.1, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScanAccount account;
        double lost = 0;
        const ScanLoss loss = RunPaperBoard(c, &account, &lost);
        EXPECT_LE(loss.low, lost) << "the lower bound must never pass the truth";
        EXPECT_GE(loss.high, lost);
        EXPECT_EQ(loss.lost, lost > 0);
        if (lost == 0) continue;
        EXPECT_LE(std::fabs(loss.scans - lost), loss.tolerance);
        if (lost > 2 * kBlockScans) {
            ASSERT_EQ(account.lostSecondCount, 1u) << "one loss, one second";
            EXPECT_EQ(account.lostSeconds[0], static_cast<uint32_t>(c.holdAt) + 1);
        }
    }
}

}  // namespace
