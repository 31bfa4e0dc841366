// One scan as a vector of its four 32-bit words (GCC vector extensions:
// SSE2 on x86, plain code elsewhere), so that the loops over millions of
// scans do a channel's work for all four channels at once.
#pragma once

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "data_format.h"

namespace tavodata {

constexpr size_t kLineWords = 16;     // words in a cache line
constexpr size_t kAheadWords = 2048;  // how far ahead to fetch: 8 KiB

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

// The square of each lane, for lanes from -32768 to 32767.
inline ScanVector Squares(ScanVector v) {
#ifdef __SSE2__
    // One multiply-add of the 16-bit halves (the upper halves cleared), where
    // SSE2 has no 32-bit multiply.
    const __m128i low = _mm_and_si128(reinterpret_cast<__m128i>(v), _mm_set1_epi32(0xFFFF));
    return reinterpret_cast<ScanVector>(_mm_madd_epi16(low, low));
#else
    return v * v;
#endif
}

inline bool Any(ScanVector v) { return (v[0] | v[1] | v[2] | v[3]) != 0; }

}  // namespace tavodata
