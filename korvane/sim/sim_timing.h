// The rate generators' arithmetic: the board's rate clock (24 MHz unless set
// otherwise) divided by RATE_DIV, turned into tick counts and back into time.
//
// Integer throughout, so that a long run neither drifts nor overflows: the
// product of nanoseconds and the clock overflows 64 bits after about ten
// minutes at 30 MHz, so whole seconds and the rest are scaled apart.
#pragma once

#include <chrono>
#include <cstdint>

#include "tavocore_regs.h"

namespace ksim {

constexpr uint64_t kNsPerSecond = 1000000000u;

// A divisor of 0 divides by 65536, as a 16-bit counter would.
inline uint64_t RateDivisor(uint32_t reg) {
    const uint32_t div = TAVO_FIELD_GET(RATE_DIV, reg);
    return div == 0 ? 65536u : div;
}

// Whole cycles of a `clockHz` clock in `ns` nanoseconds (ns >= 0).
inline uint64_t ClockCyclesIn(uint64_t ns, uint32_t clockHz) {
    const uint64_t seconds = ns / kNsPerSecond;
    const uint64_t rest = ns % kNsPerSecond;  // rest * clockHz < 2^62
    return seconds * clockHz + rest * clockHz / kNsPerSecond;
}

// Whole ticks of a generator with this divisor in `elapsed`.
inline uint64_t TicksIn(std::chrono::steady_clock::duration elapsed, uint64_t divisor, uint32_t clockHz) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (ns <= 0 || clockHz == 0) return 0;
    return ClockCyclesIn(static_cast<uint64_t>(ns), clockHz) / divisor;
}

// The time from the generator's base at which tick number `ticks` is due:
// the first nanosecond at which TicksIn counts it.
inline std::chrono::nanoseconds TimeOfTicks(uint64_t ticks, uint64_t divisor, uint32_t clockHz) {
    if (clockHz == 0) return std::chrono::nanoseconds::max();
    const uint64_t cycles = ticks * divisor;
    const uint64_t seconds = cycles / clockHz;
    const uint64_t rest = cycles % clockHz;  // rest * 1e9 < 2^62
    const uint64_t ns = seconds * kNsPerSecond + (rest * kNsPerSecond + clockHz - 1) / clockHz;
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(ns));
}

}  // namespace ksim
