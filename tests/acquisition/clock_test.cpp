// Entry C on boards whose rate clock is not the 24 MHz that the divisor is
// worked out for: the scan rate is measured from the run, a whole run reports
// no loss, a provoked loss is reported at its size, and the run record beside
// the data files says what the screen says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

#include "acquisition_fixture.h"

namespace {

namespace fs = std::filesystem;

// Two buffers of about a second each; under ThreadSanitizer at a lower rate.
const int kRate = acq::kThreadSanitizer ? 20480 : 100000;
const uint32_t kDivisor = 24000000u / static_cast<uint32_t>(kRate);
const uint32_t kBlocksPerBuffer = static_cast<uint32_t>(kRate) * 4 / 4096;
const uint64_t kBufferWords = uint64_t{kBlocksPerBuffer} * 4096;
const uint32_t kDeepInputBuffer = 4u << 20;
const uint32_t kSmallInputBuffer = 8192;  // the small-buffer preset
// The held transfer: its loss stays well above a few blocks at either rate.
const uint32_t kStallMs = acq::kThreadSanitizer ? 600 : 150;

struct Clock {
    const char *name;
    uint32_t hz;
};
const Clock kClocks[] = {{"-1000 ppm", 23976000}, {"+1000 ppm", 24024000}, {"30 MHz", 30000000}};

double TrueRate(uint32_t hz) { return static_cast<double>(hz) / kDivisor; }
double SetRate() { return 24000000.0 / kDivisor; }

// The measured rate in the record holds the board's and, with the screen,
// departs from the set rate exactly when the record's bounds say so.
void ExpectRateMeasured(const nlohmann::json &record, uint32_t hz, bool mustDepart) {
    ASSERT_TRUE(record["rate_measured"].is_number()) << record.dump();
    const double rate = record["rate_measured"];
    const double tolerance = record["rate_measured_tolerance"];
    EXPECT_LE(std::fabs(rate - TrueRate(hz)), tolerance * (1 + 1e-12))
        << rate << " +- " << tolerance << " measured, the board makes " << TrueRate(hz);
    const double allowance = SetRate() * 100e-6;
    const bool departs = rate - tolerance > SetRate() + allowance || rate + tolerance < SetRate() - allowance;
    char line[96];
    std::snprintf(line, sizeof line, "  Scan rate measured: %.0f scans/s (%d set)\n", rate, kRate);
    EXPECT_EQ(vcon::DirectText().find(line) != std::string::npos, departs) << line << vcon::DirectText();
    if (!departs) {
        EXPECT_EQ(vcon::DirectText().find("Scan rate measured"), std::string::npos);
    }
    if (mustDepart) {
        EXPECT_TRUE(departs) << rate << " +- " << tolerance;
    }
}

// The rate is measured from chains of readings at most one transfer apart.
// A host that holds the program off again and again, for longer than a block
// each time, can leave no chain long enough to measure it: the loss is then
// judged against the set rate, as the program says it would be. That is the
// machine's doing, not the program's; such a run is noted and not judged.
bool RateWasMeasured(const nlohmann::json &record) {
    if (record["rate_measured"].is_number()) return true;
    std::printf("note: the machine held the program off too often to measure the rate: %s\n",
                record.dump().c_str());
    return false;
}

class ClockTest : public ContinuousInputTest {
protected:
    void Start(uint32_t hz, uint32_t capacity) {
        vcon::Reset();
        KSim_SetCountingSource(0, 1);
        KSim_SetInputCapacity(0, capacity);
        KSim_SetRateClock(0, hz);
        Enter(std::to_string(kRate), "1", 'Y');
    }
};

TEST_F(ClockTest, AWholeRunAtAnyClockReportsNoLossAndMeasuresTheClock) {
    for (const Clock &clock : kClocks) {
        SCOPED_TRACE(clock.name);
        Start(clock.hz, kDeepInputBuffer);
        Done(120000);
        const nlohmann::json record = acq::ReadRunRecord();
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record["ended"], "complete");
        acq::ExpectLossAsOnScreen(record);
        acq::CountingCheck check;
        const uint64_t words = acq::StreamDataFiles(std::ref(check));
        EXPECT_TRUE(check.Ok());
        EXPECT_EQ(record["scans_saved"].get<uint64_t>() * 4, words);
        if (!RateWasMeasured(record)) continue;
        // A clock 25 % off is beyond any tolerance a measured rate can have.
        ExpectRateMeasured(record, clock.hz, clock.hz == 30000000);
        if (KSim_OverflowCount(0) != 0) {
            // The machine held the program off for longer than the board's
            // second of buffer: that loss must be told.
            EXPECT_TRUE(Printed("DATA LOST")) << vcon::DirectText();
            std::printf("note: the machine held the program off; the board lost %llu words\n",
                        static_cast<unsigned long long>(KSim_OverflowCount(0)));
            continue;
        }
        EXPECT_FALSE(Printed("DATA LOST")) << vcon::DirectText();
        EXPECT_EQ(words, kBufferWords * 2);
    }
}

// The reader is held (150 ms) half way through the second buffer, with the
// board's buffer at two blocks: the loss is what the board dropped, within
// the tolerance the screen gives, at any clock.
TEST_F(ClockTest, AProvokedLossAtAnyClockIsReportedAtItsSize) {
    for (const Clock &clock : kClocks) {
        SCOPED_TRACE(clock.name);
        KSim_StallTransfer(0, kBlocksPerBuffer * 3 / 2, kStallMs);
        Start(clock.hz, kSmallInputBuffer);
        // The board runs from its set-up through the autocalibration, and its
        // small buffer overflows then too; the run's own count starts once
        // the rate is held again.
        ASSERT_TRUE(WaitText("Performing AutoCalibration")) << vcon::Screen();
        ASSERT_TRUE(acq::WaitUntil([] { return (KSim_PeekRegister(0, RATE_A) & RATE_DISABLE) != 0; }));
        const uint64_t droppedBefore = KSim_OverflowCount(0);
        Done(120000);

        acq::CountingGaps gaps;
        const uint64_t words = acq::StreamDataFiles(std::ref(gaps));
        EXPECT_EQ(words, kBufferWords * 2);
        EXPECT_EQ(gaps.Broken(), 0u);
        const double missing = static_cast<double>(gaps.Missing());
        EXPECT_GT(missing, TrueRate(clock.hz) * kStallMs / 1000 * 0.66) << "the stall alone loses most of its time";
        // What the board dropped is what the files miss, and what it dropped
        // after their last scan, which no gap can show.
        const double dropped = static_cast<double>((KSim_OverflowCount(0) - droppedBefore) / 4);
        EXPECT_LE(missing, dropped);
        const acq::LossReport report = acq::ReadLossReport(vcon::DirectText());
        const nlohmann::json record = acq::ReadRunRecord();
        ASSERT_TRUE(record.is_object());
        acq::ExpectLossAsOnScreen(record);
        EXPECT_EQ(record["scans_saved"].get<uint64_t>(), words / 4);
        EXPECT_EQ(record["ended"], "complete");
        if (!RateWasMeasured(record)) continue;
        ExpectRateMeasured(record, clock.hz, false);
        ASSERT_TRUE(report.reported) << vcon::DirectText();
        EXPECT_LE(std::fabs(report.scans - dropped), report.tolerance)
            << report.scans << " reported, " << dropped << " dropped, " << missing << " missing from the files";
        EXPECT_LT(report.tolerance, missing / 4) << "the tolerance is a few blocks, not the clock's error";
    }
}

// The record exists from the start of the run, marked as in progress, and
// is completed at its end; it agrees with the files and the screen.
TEST_F(ContinuousInputTest, TheRunRecordIsWrittenAtTheStartAndCompletedAtTheEnd) {
    KSim_SetCountingSource(0, 1);
    KSim_SetInputCapacity(0, kDeepInputBuffer);
    // The first transfer is held long enough to read the record meanwhile;
    // the run goes on long enough after the catch-up to measure the rate.
    KSim_StallTransfer(0, 1, 900);
    Enter(std::to_string(kRate), "4", 'Y');
    ASSERT_TRUE(acq::WaitUntil([] { return fs::exists(RUN_RECORD_NAME); }));
    const nlohmann::json early = acq::ReadRunRecord();
    ASSERT_TRUE(early.is_object());
    EXPECT_TRUE(early["ended"].is_null()) << early.dump();
    EXPECT_TRUE(early["loss"].is_null());
    EXPECT_TRUE(early["rate_measured"].is_null());
    EXPECT_TRUE(early["rate_measured_tolerance"].is_null());
    EXPECT_EQ(early["scans_saved"], 0);
    Done(120000);

    const nlohmann::json record = acq::ReadRunRecord();
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["divisor"], kDivisor);
    EXPECT_DOUBLE_EQ(record["rate_set"].get<double>(), SetRate());
    EXPECT_EQ(record["channels"], 4);
    EXPECT_EQ(record["range_volts"], 10);
    EXPECT_EQ(record["seconds_asked"], 4);
    EXPECT_TRUE(std::regex_match(record["started"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << record["started"];
    EXPECT_EQ(record["started"], early["started"]);
    EXPECT_EQ(record["files"], nlohmann::json(acq::DataFilesOnDisk()));
    EXPECT_EQ(record["files"], early["files"]);
    EXPECT_EQ(record["ended"], "complete");
    const uint64_t words = acq::StreamDataFiles([](const uint32_t *, size_t) {});
    EXPECT_EQ(record["scans_saved"].get<uint64_t>() * 4, words);
    EXPECT_TRUE(Printed(WrittenLine(static_cast<double>(words)))) << vcon::DirectText();
    acq::ExpectLossAsOnScreen(record);
    if (RateWasMeasured(record)) ExpectRateMeasured(record, 24000000, false);
    EXPECT_FALSE(fs::exists(RUN_RECORD_TEMP_NAME));
}

// A record that cannot be written is told on the screen; the run itself
// goes on and its data files are whole.
TEST_F(ContinuousInputTest, ARunRecordThatCannotBeWrittenIsToldAndTheRunGoesOn) {
    KSim_SetCountingSource(0, 1);
    fs::create_directory(RUN_RECORD_TEMP_NAME);  // no file can be made by that name
    Enter("1024", "0", 'Y');
    Done();
    char told[80];
    std::snprintf(told, sizeof told, "Run record %s could not be written", RUN_RECORD_NAME);
    EXPECT_TRUE(Printed(told)) << vcon::DirectText();
    EXPECT_FALSE(fs::exists(RUN_RECORD_NAME));
    acq::CountingCheck check;
    EXPECT_EQ(acq::StreamDataFiles(std::ref(check)), 4096u);
    EXPECT_TRUE(check.Ok());
    EXPECT_TRUE(Printed(WrittenLine(4096))) << vcon::DirectText();
}

}  // namespace
