// tavodata info: the files, the amount of data and per channel the min, max,
// mean and RMS of the samples.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "commands.h"
#include "scan_stream.h"
#include "scan_vector.h"

namespace tavodata {

namespace {

// Per-channel totals filled by Measure; min and max are overwritten from the vector lanes once the
// whole run has been read.
struct ChannelStats {
    uint32_t min = kCodeSteps - 1;
    uint32_t max = 0;
    uint64_t sum = 0;
    uint64_t squares = 0;  // of the distance from 0x800, so that the RMS is that of the volts
};

// Sums run in 32-bit lanes over blocks short enough not to overflow (a
// square is at most 2048 * 2048) and are added up in 64 bits after each.
constexpr size_t kBlockScans = 512;

// Min and max stay in vectors for the whole run, while sum and squares restart in 32-bit lanes for
// each block. A block of 512 scans holds 512 squares of at most 2048*2048, which is at most 2^31
// and fits a lane read as unsigned.
std::array<ChannelStats, kChannels> Measure(const Run &run, const Scale &scale) {
    // Each word is masked to these bits before it is compared or summed.
    const ScanVector codes = Splat(static_cast<int32_t>(IN_SAMPLE_MASK));
    const ScanVector zero = Splat(static_cast<int32_t>(kZeroCode));
    ScanVector min = Splat(kCodeSteps - 1), max = Splat(0);
    std::array<ChannelStats, kChannels> stats{};
    ScanStream scans(run, scale, 0, run.Scans());
    Chunk chunk;
    while (scans.Next(chunk)) {
        // A block steps 512*4 = 2048 words; the last block of a chunk is cut short by the std::min
        // below.
        for (size_t block = 0; block < chunk.count; block += kBlockScans * kChannels) {
            const size_t end = std::min(chunk.count, block + kBlockScans * kChannels);
            ScanVector sum = Splat(0), squares = Splat(0);
            for (size_t i = block; i < end; i += kChannels) {
                const ScanVector code = LoadScan(chunk.words + i) & codes;
                // Per-lane select: each channel keeps its own minimum.
                min = code < min ? code : min;
                max = code > max ? code : max;
                sum += code;
                const ScanVector d = code - zero;
                squares += d * d;
            }
            // The block's lanes are widened into the 64-bit totals before the next block resets
            // them to zero.
            for (int c = 0; c < kChannels; ++c) {
                stats[c].sum += static_cast<uint32_t>(sum[c]);
                stats[c].squares += static_cast<uint32_t>(squares[c]);
            }
        }
    }
    // With no scans these stay at kCodeSteps-1 and 0, but RunInfo returns before printing them.
    for (int c = 0; c < kChannels; ++c) {
        stats[c].min = static_cast<uint32_t>(min[c]);
        stats[c].max = static_cast<uint32_t>(max[c]);
    }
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
        fmt::print(out, "duration: {:.6f} s at {} scans/s\n", scale.Seconds(run.Scans()), scale.rate);
    } else {
        fmt::print(out, "duration: unknown (give the scan rate with --rate)\n");
    }
    fmt::print(out, "range: +-{} V\n", scale.range);
    // Stops before the table, so the mean and RMS never divide by zero scans.
    if (run.Scans() == 0) return kExitOk;

    const double n = static_cast<double>(run.Scans());
    fmt::print(out, "\n{:<8}{:>6}{:>6}{:>10}{:>9}{:>10}{:>10}{:>10}{:>10}\n", "channel", "min", "max", "mean",
               "rms", "min V", "max V", "mean V", "rms V");
    for (int c = 0; c < kChannels; ++c) {
        const ChannelStats &s = stats[c];
        const double mean = static_cast<double>(s.sum) / n;
        // Dividing by kZeroCode maps a code distance to volts: an RMS of 1024 codes at range 10
        // gives 1024*10/2048 = 5 V.
        const double rms = std::sqrt(static_cast<double>(s.squares) / n);  // about 0x800
        fmt::print(out, "{:<8}{:>6}{:>6}{:>10.2f}{:>9.2f}{:>10.4f}{:>10.4f}{:>10.4f}{:>10.4f}\n", fmt::format("ch{}", c),
                   s.min, s.max, mean, rms, Volts(s.min, scale.range), Volts(s.max, scale.range),
                   Volts(mean, scale.range), rms * scale.range / kZeroCode);
    }
    fmt::print(out, "(codes in decimal; rms is taken about code 2048, 0 V, so rms V is the RMS of the volts)\n");
    return kExitOk;
}

}  // namespace tavodata
