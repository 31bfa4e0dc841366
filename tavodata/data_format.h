// The layout of the acquisition's data files: raw little-endian 32-bit input
// words, scans of channels 0 to 3, FIRST_CHAN on the word of channel 0.
#pragma once

#include <cstdint>
#include <string>

#include "tavocore_regs.h"

namespace tavodata {

constexpr int kChannels = 4;           // entry C scans channels 0 to 3
constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kZeroCode = 0x800;  // offset binary: 0x000 is -range, 0x800 is 0 V
constexpr int kCodeSteps = 0x1000;

inline uint32_t Code(uint32_t word) { return TAVO_FIELD_GET(IN_SAMPLE, word); }
inline bool IsFirst(uint32_t word) { return (word & FIRST_CHAN) != 0; }

// Volts of a code at an input range of +-range volts: one step is
// range / 2048, so 0x000 is -range, 0x800 is 0 V and 0xFFF one step under
// +range.
inline double Volts(double code, double range) { return (code - kZeroCode) * range / kZeroCode; }

// What the files cannot tell: the scan rate (0 when unknown) and the range.
struct Scale {
    double rate = 0;     // scans a second
    double range = 10;   // volts; entry C leaves the board at +-10 V
    bool HasTime() const { return rate > 0; }
    double Seconds(uint64_t scan) const { return static_cast<double>(scan) / rate; }
};

}  // namespace tavodata
