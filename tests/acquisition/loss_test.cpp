// Entry C when the board delivers less than it made: a reader held off past
// the board's input buffer (a loss the program must report with its size),
// wake-ups merged on a board whose interrupt is edge-triggered (a backlog
// the program must catch up), and a transfer that fails in the middle of a
// saving run (no stale words in the files).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "acquisition_fixture.h"

namespace {

namespace fs = std::filesystem;

// Under ThreadSanitizer the simulated board runs many times slower.
const int kRate = acq::kThreadSanitizer ? 100000 : 1000000;
const uint32_t kBlocksPerSecond = static_cast<uint32_t>(kRate) * 4 / 4096;
const uint64_t kBufferWords = uint64_t{kBlocksPerSecond} * 4096;
const uint32_t kDeepInputBuffer = 4u << 20;
const uint32_t kSmallInputBuffer = 8192;

// The run's second (from 1) in which the board made a scan.
std::string SecondOf(uint64_t scan) {
    std::string second = " ";
    second += std::to_string(scan / static_cast<uint64_t>(kRate) + 1);
    second += " ";
    return second;
}

TEST_F(ContinuousInputTest, AReaderHeldOffPastASmallBufferReportsTheLossThatTheFilesShow) {
    KSim_SetCountingSource(0, 1);
    KSim_SetInputCapacity(0, kSmallInputBuffer);
    // Half way through the second second, the reader is held for 150 ms:
    // the board's 2 ms (at the top rate) of buffer cannot cover it.
    KSim_StallTransfer(0, kBlocksPerSecond * 3 / 2, 150);
    Enter(std::to_string(kRate), "3", 'Y');
    // The board runs from its set-up through the autocalibration, and its
    // small buffer overflows then too. The run's own count starts once the
    // rate is held again, a third of a second before the run (the writer's
    // start).
    ASSERT_TRUE(WaitText("Performing AutoCalibration")) << vcon::Screen();
    ASSERT_TRUE(acq::WaitUntil([] { return (KSim_PeekRegister(0, RATE_A) & RATE_DISABLE) != 0; }));
    const uint64_t droppedBefore = KSim_OverflowCount(0);
    Done(120000);

    acq::CountingGaps gaps;
    const uint64_t words = acq::StreamDataFiles(std::ref(gaps));
    EXPECT_EQ(words, kBufferWords * 4) << "the run still fills its buffers";
    EXPECT_EQ(gaps.Broken(), 0u);
    ASSERT_FALSE(gaps.Gaps().empty()) << "the stall must lose scans";
    const double missing = static_cast<double>(gaps.Missing());
    // The stall alone loses nearly all of its 150 ms.
    EXPECT_GT(missing, kRate * 0.1);

    // What the board dropped is what the files miss, and what it dropped
    // after their last scan (a stall between the last block and the stop of
    // the rate), which no gap can show.
    const double dropped = static_cast<double>((KSim_OverflowCount(0) - droppedBefore) / 4);
    EXPECT_LE(missing, dropped);
    const acq::LossReport report = acq::ReadLossReport(vcon::DirectText());
    ASSERT_TRUE(report.reported) << vcon::DirectText();
    EXPECT_LE(std::abs(report.scans - dropped), report.tolerance)
        << report.scans << " reported, " << dropped << " dropped, " << missing << " missing from the files";
    // The tolerance is the board's clock against the host's and a block:
    // well below the loss here.
    EXPECT_LT(report.tolerance, missing / 4);
    EXPECT_TRUE(Printed(WrittenLine(static_cast<double>(words)))) << "the count stays, beside the loss";

    // The stall's gap (the largest) is placed in the second it ended in.
    const auto largest = std::max_element(gaps.Gaps().begin(), gaps.Gaps().end(),
                                          [](const auto &a, const auto &b) { return a.count < b.count; });
    const std::string listed = report.seconds + " ";
    EXPECT_NE(listed.find(SecondOf(largest->first + largest->count)), std::string::npos)
        << "seconds named:" << report.seconds << "; the gap ends at scan " << largest->first + largest->count;
}

// With a deep buffer the same stall costs nothing, and nothing is reported,
// whether the board's interrupt is level-sensitive or edge-triggered: after
// the stall the board holds many blocks, for which an edge-triggered board
// raises no further interrupt, so only reading its flag catches up.
TEST_F(ContinuousInputTest, CatchesUpAfterMergedWakeUpsOnEitherKindOfInterrupt) {
    for (const bool edge : {false, true}) {
        SCOPED_TRACE(edge ? "edge-triggered" : "level-sensitive");
        KSim_SetCountingSource(0, 1);
        KSim_SetInputCapacity(0, kDeepInputBuffer);
        KSim_SetEdgeInterrupt(0, edge);
        KSim_StallTransfer(0, kBlocksPerSecond / 2, 100);
        Enter(std::to_string(kRate), "1", 'Y');
        Done(120000);

        EXPECT_FALSE(Printed("Interrupt Timeout")) << vcon::DirectText();
        EXPECT_EQ(KSim_OverflowCount(0), 0u);
        acq::CountingCheck check;
        EXPECT_EQ(acq::StreamDataFiles(std::ref(check)), kBufferWords * 2);
        EXPECT_TRUE(check.Ok());
        EXPECT_FALSE(Printed("DATA LOST")) << vcon::DirectText();
        vcon::Reset();
    }
}

// A failed transfer ends the run: the files hold the blocks that arrived
// before it, in order, and the count printed is theirs.
TEST_F(ContinuousInputTest, AFailedTransferEndsTheRunWithOnlyTheDeliveredWords) {
    KSim_SetCountingSource(0, 1);
    KSim_SetInputCapacity(0, kDeepInputBuffer);
    const uint32_t delivered = kBlocksPerSecond + 9;  // a full buffer, then 9 blocks of the next
    KSim_FailCall("PlxPci_DmaTransferBlock", ApiFailed, delivered + 1);
    Enter(std::to_string(kRate), "5", 'Y');
    Done(120000);

    acq::CountingCheck check;
    const uint64_t words = acq::StreamDataFiles(std::ref(check));
    EXPECT_EQ(words, uint64_t{delivered} * 4096);
    EXPECT_TRUE(check.Ok());
    EXPECT_TRUE(Printed(WrittenLine(static_cast<double>(words)))) << vcon::DirectText();
    char failed[96];
    std::snprintf(failed, sizeof failed, "DMA Transfer Failed - collection stopped after %llu samples",
                  static_cast<unsigned long long>(words));
    EXPECT_TRUE(Printed(failed)) << vcon::DirectText();
    EXPECT_EQ(ApiStatus, ApiFailed);
    EXPECT_FALSE(Printed("Not fast enough")) << "nothing was dropped";

    const nlohmann::json record = acq::ReadRunRecord();
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["ended"], "transfer failed");
    EXPECT_EQ(record["scans_saved"].get<uint64_t>() * 4, words);
    EXPECT_EQ(record["files"], nlohmann::json(acq::DataFilesOnDisk()));
    acq::ExpectLossAsOnScreen(record);
}

}  // namespace
