// tavodata info: the files, the amount of data, the run record and per
// channel the min, max, mean and RMS of the samples.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <array>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "commands.h"
#include "record_report.h"
#include "scan_stream.h"

namespace tavodata {

namespace {

struct ChannelStats {
    uint32_t min = kCodeSteps - 1;
    uint32_t max = 0;
    uint64_t sum = 0;
    uint64_t squares = 0;  // of the distance from 0x800, so that the RMS is that of the volts
};

// Sums run in 32-bit lanes over blocks short enough not to overflow (a
// square is at most 2048 * 2048) and are added up in 64 bits after each.
constexpr size_t kBlockScans = 256;

void AddScan(std::array<ChannelStats, kChannels> &stats, const uint32_t *scan) {
    for (int c = 0; c < kChannels; ++c) {
        const uint32_t code = Code(scan[c]);
        ChannelStats &s = stats[c];
        s.min = std::min(s.min, code);
        s.max = std::max(s.max, code);
        s.sum += code;
        const int64_t d = static_cast<int64_t>(code) - kZeroCode;
        s.squares += static_cast<uint64_t>(d * d);
    }
}

#ifdef __SSE2__
// Two scans at a time in 16-bit lanes, channel by channel side by side
// (ch0 of scan a, ch0 of scan b, ch1 of a, ...): one instruction each for
// min and max, and one multiply-add each for the sum and the squares.
void AddScans(std::array<ChannelStats, kChannels> &stats, const uint32_t *words, size_t count) {
    const __m128i codes = _mm_set1_epi32(static_cast<int>(IN_SAMPLE_MASK));
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_set1_epi16(static_cast<int16_t>(kZeroCode));
    __m128i min = _mm_set1_epi16(kCodeSteps - 1), max = _mm_setzero_si128();
    const size_t pairs = count / (2 * kChannels) * (2 * kChannels);
    for (size_t block = 0; block < pairs; block += kBlockScans * kChannels) {
        const size_t end = std::min(pairs, block + kBlockScans * kChannels);
        __m128i sum = _mm_setzero_si128(), squares = _mm_setzero_si128();
        for (size_t i = block; i < end; i += 2 * kChannels) {
            const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(words + i)), codes);
            const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(words + i + kChannels)), codes);
            const __m128i both = _mm_or_si128(a, _mm_slli_epi32(b, 16));
            min = _mm_min_epi16(min, both);
            max = _mm_max_epi16(max, both);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(both, ones));
            const __m128i d = _mm_sub_epi16(both, zero);
            squares = _mm_add_epi32(squares, _mm_madd_epi16(d, d));
        }
        alignas(16) uint32_t s[kChannels], q[kChannels];
        _mm_store_si128(reinterpret_cast<__m128i *>(s), sum);
        _mm_store_si128(reinterpret_cast<__m128i *>(q), squares);
        for (int c = 0; c < kChannels; ++c) {
            stats[c].sum += s[c];
            stats[c].squares += q[c];
        }
    }
    alignas(16) uint16_t lo[2 * kChannels], hi[2 * kChannels];
    _mm_store_si128(reinterpret_cast<__m128i *>(lo), min);
    _mm_store_si128(reinterpret_cast<__m128i *>(hi), max);
    for (int c = 0; c < kChannels; ++c) {
        stats[c].min = std::min<uint32_t>({stats[c].min, lo[2 * c], lo[2 * c + 1]});
        stats[c].max = std::max<uint32_t>({stats[c].max, hi[2 * c], hi[2 * c + 1]});
    }
    if (pairs != count) AddScan(stats, words + pairs);
}
#else
void AddScans(std::array<ChannelStats, kChannels> &stats, const uint32_t *words, size_t count) {
    for (size_t i = 0; i < count; i += kChannels) AddScan(stats, words + i);
}
#endif

std::array<ChannelStats, kChannels> Measure(const Run &run, const Scale &scale) {
    std::array<ChannelStats, kChannels> stats{};
    ScanStream scans(run, scale, 0, run.Scans());
    Chunk chunk;
    while (scans.Next(chunk)) AddScans(stats, chunk.words, chunk.count);
    return stats;
}

}  // namespace

int RunInfo(const RunOptions &options, std::ostream &out) {
    const Run run = Run::Open(options.run);
    const Scale &scale = options.scale;
    const auto stats = Measure(run, scale);

    fmt::print(out, "files: {}\n", run.Files().size());
    for (const auto &file : run.Files()) fmt::print(out, "  {:<20} {:>14} bytes\n", file.name, file.bytes);
    fmt::print(out, "words: {}\nscans: {}\n", run.Words(), run.Scans());
    if (scale.HasTime()) {
        fmt::print(out, "duration: {:.6f} s at {}\n", scale.Seconds(run.Scans()), RateText(options));
    } else {
        fmt::print(out, "duration: unknown (give the scan rate with --rate)\n");
    }
    fmt::print(out, "range: +-{} V ({})\n", scale.range, options.rangeFrom);
    PrintRecord(out, options.record, run);
    if (run.Scans() == 0) return kExitOk;

    const double n = static_cast<double>(run.Scans());
    fmt::print(out, "\n{:<8}{:>6}{:>6}{:>10}{:>9}{:>10}{:>10}{:>10}{:>10}\n", "channel", "min", "max", "mean",
               "rms", "min V", "max V", "mean V", "rms V");
    for (int c = 0; c < kChannels; ++c) {
        const ChannelStats &s = stats[c];
        const double mean = static_cast<double>(s.sum) / n;
        const double rms = std::sqrt(static_cast<double>(s.squares) / n);  // about 0x800
        fmt::print(out, "{:<8}{:>6}{:>6}{:>10.2f}{:>9.2f}{:>10.4f}{:>10.4f}{:>10.4f}{:>10.4f}\n", fmt::format("ch{}", c),
                   s.min, s.max, mean, rms, Volts(s.min, scale.range), Volts(s.max, scale.range),
                   Volts(mean, scale.range), rms * scale.range / kZeroCode);
    }
    fmt::print(out, "(codes in decimal; rms is taken about code 2048, 0 V, so rms V is the RMS of the volts)\n");
    return kExitOk;
}

}  // namespace tavodata
