// The rate generators' arithmetic at each rate clock: exact tick counts from
// an elapsed time, over spans far past where ns * Hz overflows 64 bits, and
// the time of a tick as the first nanosecond that counts it.
#include <gtest/gtest.h>

#include <chrono>

#include "sim_timing.h"

namespace {

using std::chrono::nanoseconds;

struct Case {
    uint32_t clockHz;
    uint64_t divisor;
    uint64_t ns;
    uint64_t ticks;  // floor(ns * clockHz / (1e9 * divisor)), worked out in arbitrary precision
};

const Case kCases[] = {
    {24000000u, 24u, 1000000000ull, 1000000ull},
    {24000000u, 240u, 999999999ull, 99999ull},
    {23976000u, 24u, 1000000000ull, 999000ull},  // -1000 ppm
    {24024000u, 24u, 1000000000ull, 1001000ull},  // +1000 ppm
    {30000000u, 24u, 1000000000ull, 1250000ull},
    {30000000u, 7u, 233ull, 0ull},  // 6.99 cycles: no tick yet
    {30000000u, 7u, 234ull, 1ull},
    // Past the 64-bit range of ns * Hz: 1000 s, a year, a week, a century.
    {30000000u, 1u, 1000000000001ull, 30000000000ull},
    {30000000u, 24u, 31536000123456789ull, 39420000154320ull},
    {23976000u, 1u, 31536000999999999ull, 756107159975999ull},
    {24024000u, 65536u, 604800000000005ull, 221705859ull},
    {4294967295u, 1u, 3153600000999999999ull, 13544608865806967290ull},
};

TEST(RateArithmetic, TicksInAnElapsedTimeAreExactAtEveryClock) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.clockHz << " Hz / " << c.divisor << ", " << c.ns << " ns");
        EXPECT_EQ(ksim::TicksIn(nanoseconds(c.ns), c.divisor, c.clockHz), c.ticks);
    }
    EXPECT_EQ(ksim::TicksIn(nanoseconds(-5), 1, 30000000u), 0u);
}

// TimeOfTicks is what the board's thread sleeps until: a tick due a
// nanosecond late delays an interrupt, a nanosecond early makes a wake-up
// that finds nothing to do.
TEST(RateArithmetic, TimeOfATickIsTheFirstNanosecondThatCountsIt) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.clockHz << " Hz / " << c.divisor << ", tick " << c.ticks);
        if (c.ticks == 0) continue;
        const nanoseconds due = ksim::TimeOfTicks(c.ticks, c.divisor, c.clockHz);
        EXPECT_LE(static_cast<uint64_t>(due.count()), c.ns);
        EXPECT_EQ(ksim::TicksIn(due, c.divisor, c.clockHz), c.ticks);
        EXPECT_LT(ksim::TicksIn(due - nanoseconds(1), c.divisor, c.clockHz), c.ticks);
    }
    // Ticks a whole number of nanoseconds apart stay so, however far out.
    EXPECT_EQ(ksim::TimeOfTicks(1000000000000ull, 240, 30000000u).count(), 8000000000000000ll);
    EXPECT_EQ(ksim::TimeOfTicks(1000000000000ull, 240, 24000000u).count(), 10000000000000000ll);
}

}  // namespace
