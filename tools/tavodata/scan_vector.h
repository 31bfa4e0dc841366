// One scan as a vector of its four 32-bit words (GCC vector extensions:
// SSE2 on x86, plain code elsewhere), so that the loops over millions of
// scans do a channel's work for all four channels at once.
#pragma once

#include <cstdint>
#include <cstring>

#include "data_format.h"

namespace tavodata {

typedef int32_t ScanVector __attribute__((vector_size(16)));
static_assert(sizeof(ScanVector) == kChannels * sizeof(uint32_t));

inline ScanVector LoadScan(const uint32_t *words) {
    ScanVector v;
    std::memcpy(&v, words, sizeof v);
    return v;
}

inline ScanVector Splat(int32_t x) { return ScanVector{x, x, x, x}; }

// The bits of a scan that break the framing: FIRST_CHAN missing on channel
// 0 or present on another word. Zero for a scan in frame.
inline ScanVector FramingFault(ScanVector scan) {
    const ScanVector first = {static_cast<int32_t>(FIRST_CHAN), 0, 0, 0};
    return (scan ^ first) & Splat(static_cast<int32_t>(FIRST_CHAN));
}

inline bool Any(ScanVector v) { return (v[0] | v[1] | v[2] | v[3]) != 0; }

}  // namespace tavodata
