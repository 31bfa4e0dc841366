// The board's rate clock: set per board, by preset or by the environment,
// and both rate generators counting from it.
#include <cstdlib>
#include <string>
#include <thread>

#include "sim_fixture.h"

namespace simtest {
namespace {

constexpr uint32_t kNominalHz = TAVO_RATE_CLOCK_HZ;

void SetVariable(const char *name, const char *value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// The variables as a case sets them; both unset again afterwards.
class ClockSettings : public ::testing::Test {
public:
    void TearDown() override {
        SetVariable("KORVANE_SIM_PRESET", nullptr);
        SetVariable("KORVANE_SIM_RATE_CLOCK", nullptr);
        KSim_Reset();
    }
};

TEST_F(ClockSettings, PresetsAndVariableSetEveryBoardsClock) {
    struct Case {
        const char *preset;  // nullptr: unset
        const char *clock;
        uint32_t first;   // the clock of each board
        uint32_t second;  // 0: no second board
    } cases[] = {
        {nullptr, nullptr, kNominalHz, 0},
        {"clock-slow", nullptr, 23976000, 0},
        {"clock-fast", nullptr, 24024000, 0},
        {"clock-30mhz", nullptr, 30000000, 0},
        {"counting,clock-slow", nullptr, 23976000, 0},
        {"two-boards,clock-30mhz", nullptr, 30000000, 30000000},
        {"clock-fast,two-boards", nullptr, 24024000, kNominalHz},  // in order: the second board comes after
        {nullptr, "25000000", 25000000, 0},
        {nullptr, "4294967295", 4294967295u, 0},
        {"clock-slow", "30000000", 30000000, 0},  // the variable is read after the presets
        {"two-boards", "1000", 1000, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << (c.preset ? c.preset : "(unset)") << ", clock "
                                        << (c.clock ? c.clock : "(unset)"));
        SetVariable("KORVANE_SIM_PRESET", c.preset);
        SetVariable("KORVANE_SIM_RATE_CLOCK", c.clock);
        KSim_Reset();
        ASSERT_EQ(KSim_DeviceCount(), c.second != 0 ? 2u : 1u);
        EXPECT_EQ(KSim_RateClock(0), c.first);
        if (c.second != 0) {
            EXPECT_EQ(KSim_RateClock(1), c.second);
        }
        if (c.preset != nullptr && std::string(c.preset).find("counting") != std::string::npos) {
            EXPECT_EQ(KSim_CountingSource(0), 1);
        }
    }
}

// A value that is no frequency is told on stderr once, however often the
// bus is reset, and leaves the clock as the presets made it.
TEST_F(ClockSettings, MalformedVariableIsToldOnceAndIgnored) {
    const char *malformed[] = {"24MHz", "-1", "0", "4294967296", " 24000000", "2.4e7", "0x16E3600", "abc"};
    for (const char *text : malformed) {
        SCOPED_TRACE(text);
        SetVariable("KORVANE_SIM_PRESET", "clock-fast");
        SetVariable("KORVANE_SIM_RATE_CLOCK", text);
        testing::internal::CaptureStderr();
        KSim_Reset();
        KSim_Reset();
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(KSim_RateClock(0), 24024000u);
        const std::string quoted = std::string("KORVANE_SIM_RATE_CLOCK=\"") + text + "\"";
        const size_t at = told.find(quoted);
        EXPECT_NE(at, std::string::npos) << told;
        EXPECT_EQ(told.find(quoted, at + 1), std::string::npos) << "told twice: " << told;
    }
}

TEST_F(ClockSettings, SetRateClockIgnoresZeroAndResetRestoresTheDefault) {
    KSim_Reset();
    KSim_SetRateClock(0, 30000000);
    EXPECT_EQ(KSim_RateClock(0), 30000000u);
    KSim_SetRateClock(0, 0);
    EXPECT_EQ(KSim_RateClock(0), 30000000u);
    KSim_SetRateClock(7, 25000000);  // no such device: nothing happens
    EXPECT_EQ(KSim_RateClock(7), 0u);
    KSim_Reset();
    EXPECT_EQ(KSim_RateClock(0), kNominalHz);
}

// Rate A (the counting source's scans) and rate B (output ticks) counted
// against host time stamps taken before the start and around the count.
// Whatever the host's stalls, the board's count lies between what the clock
// makes in the shortest and in the longest span those stamps allow; a span
// whose stamps came close enough also tells this clock from the nominal one.
class ClockedBoard : public BoardTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ClockedBoard, BothGeneratorsCountAtTheBoardsClock) {
    const uint32_t hz = GetParam();
    constexpr uint32_t kDivisor = 240;  // 100,000 a second at 24 MHz
    constexpr auto kSpan = std::chrono::milliseconds(200);
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    KSim_SetRateClock(0, hz);
    Initialize();
    KSim_SetCountingSource(0, 1);
    Write(RATE_A, kDivisor | RATE_DISABLE);
    // Rate B plays a two-word pattern that changes output 0 at every tick.
    Write(RATE_B, kDivisor | RATE_DISABLE);
    Write(OUT_CNTRL, OUT_CLEAR);
    Write(OUT_DATA, 0x00100);
    Write(OUT_DATA, 0x00200 | END_OF_FRAME | END_OF_BUFFER);
    Write(BCR, Read(BCR) | OUT_BUFFERED);

    // Ticks a `clockHz` clock makes over `span`, whole.
    auto ticks = [](Clock::duration span, uint32_t clockHz) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
        return static_cast<uint64_t>(static_cast<long double>(ns) * clockHz / 1e9L / kDivisor);
    };
    bool told = hz == kNominalHz;
    for (int attempt = 0; attempt == 0 || (!told && Clock::now() < giveUp); ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        Write(IN_CNTRL, Read(IN_CNTRL) | IN_CLEAR);
        KSim_ClearOutputRecord(0);
        const auto t0 = Clock::now();
        Write(RATE_A, Read(RATE_A) & ~static_cast<uint32_t>(RATE_DISABLE));
        Write(RATE_B, Read(RATE_B) & ~static_cast<uint32_t>(RATE_DISABLE));
        const auto t1 = Clock::now();
        std::this_thread::sleep_for(kSpan);  // time passing, not a hand-off
        const auto t2 = Clock::now();
        const uint64_t scans = KSim_InputLevel(0) / 4;
        const uint64_t outputTicks = KSim_OutputRecordTotal(0);
        const auto t3 = Clock::now();
        Write(RATE_A, Read(RATE_A) | RATE_DISABLE);
        Write(RATE_B, Read(RATE_B) | RATE_DISABLE);
        ASSERT_EQ(KSim_OverflowCount(0), 0u);

        // +1 and -1: a count and the stamps around it round apart by a tick.
        const uint64_t least = ticks(t2 - t1, hz), most = ticks(t3 - t0, hz) + 1;
        EXPECT_GE(scans + 1, least);
        EXPECT_LE(scans, most);
        EXPECT_GE(outputTicks + 1, least);
        EXPECT_LE(outputTicks, most);
        const uint64_t nominalLeast = ticks(t2 - t1, kNominalHz), nominalMost = ticks(t3 - t0, kNominalHz) + 1;
        if (hz == kNominalHz) continue;
        told = hz > kNominalHz ? least > nominalMost + 1 : most + 1 < nominalLeast;
        if (told) {
            EXPECT_TRUE(hz > kNominalHz ? scans > nominalMost : scans + 1 < nominalLeast) << scans;
            EXPECT_TRUE(hz > kNominalHz ? outputTicks > nominalMost : outputTicks + 1 < nominalLeast)
                << outputTicks;
        }
    }

    // The times the record gives its ticks are the clock's, exactly.
    KSimOutputSample samples[64];
    const size_t n = KSim_OutputRecordSince(0, 0, samples, 64);
    ASSERT_GE(n, 2u);
    for (size_t i = 1; i < n; ++i) {
        const uint64_t ticksApart = samples[i].Tick - samples[0].Tick;
        const long double expectNs = static_cast<long double>(ticksApart) * kDivisor * 1e9L / hz;
        EXPECT_NEAR(static_cast<double>(samples[i].TimeNs - samples[0].TimeNs), static_cast<double>(expectNs), 1.0)
            << "entry " << i;
    }
    if (!told) GTEST_SKIP() << "the host never gave a span short enough to tell " << hz << " Hz from 24 MHz";
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockedBoard, ::testing::Values(kNominalHz, 23976000u, 24024000u, 30000000u),
                         [](const testing::TestParamInfo<uint32_t> &clock) {
                             return std::to_string(clock.param) + "Hz";
                         });

}  // namespace
}  // namespace simtest
