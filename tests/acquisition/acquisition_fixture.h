// Fixture of the entry-C program tests: the real TestContinuousInput on the
// virtual console with the simulated board, run in a scratch directory.
#pragma once

#include <cstdio>
#include <string>

#include "acquisition_support.h"
#include "disk_writer.h"
#include "probe_fixture.h"

namespace acq {

// The record's loss is the screen's, or null when the screen has none.
inline void ExpectLossAsOnScreen(const nlohmann::json &record) {
    const acq::LossReport report = acq::ReadLossReport(vcon::DirectText());
    if (!report.reported) {
        EXPECT_TRUE(record["loss"].is_null()) << record.dump();
        return;
    }
    ASSERT_TRUE(record["loss"].is_object()) << record.dump();
    EXPECT_EQ(record["loss"]["scans"].get<double>(), report.scans);
    EXPECT_EQ(record["loss"]["tolerance"].get<double>(), report.tolerance);
    std::string listed;
    for (const auto &second : record["loss"]["seconds"]) listed += " " + std::to_string(second.get<int>());
    EXPECT_EQ(report.seconds, listed.empty() ? "" : listed + " of the run") << record.dump();
}

}  // namespace acq

class ContinuousInputTest : public ProbeTest {
protected:
    void SetUp() override {
        ProbeTest::SetUp();
        OpenBoard();
    }
    void TearDown() override {
        ProbeTest::TearDown();
        DiskWriterSetFileLimits(0, 0);
    }

    // Starts entry C and answers its dialogue.
    void Enter(const std::string &rate, const std::string &seconds, char save) {
        Run([] { TestContinuousInput(); });
        ASSERT_TRUE(Line(rate)) << vcon::Screen();
        ASSERT_TRUE(Line(seconds)) << vcon::Screen();
        Save(save);
    }
    // Answers the save prompt once it is up: the program flushes pending keys
    // after the time entry, and a key typed then would be lost.
    void Save(char answer) {
        ASSERT_TRUE(WaitText("Write data to Disk ? Y or N")) << vcon::Screen();
        ASSERT_TRUE(Key(answer)) << vcon::Screen();
    }
    // Waits for the end of the run, answers its last prompt and waits for the
    // return to the menu.
    void Done(uint32_t timeoutMs = 30000) {
        ASSERT_TRUE(WaitText("Data Collection Done", 19, 2, timeoutMs)) << vcon::Screen();
        ASSERT_TRUE(Key(' '));
        ASSERT_TRUE(Finish());
    }
    static bool Printed(const std::string &text) {
        return vcon::DirectText().find(text) != std::string::npos;
    }
    static std::string WrittenLine(double words) {
        char line[96];
        std::snprintf(line, sizeof line, "\n  %.1f Samples successfully written ..   \n", words);
        return line;
    }

    acq::ScratchDir dir_;
};
