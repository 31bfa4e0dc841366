#include "scan_stream.h"

#include <fmt/format.h>

#include <algorithm>

#include "scan_vector.h"

namespace tavodata {

ScanStream::ScanStream(const Run &run, const Scale &scale, uint64_t firstScan, uint64_t endScan)
    : run_(run), scale_(scale), words_(run, firstScan * kChannels, endScan * kChannels) {
    run.RequireWholeWords();
    if (run.Words() % kChannels != 0) {
        const uint64_t last = run.Words() - run.Words() % kChannels;
        throw InputError(fmt::format("{}: the run ends inside a scan ({} of {} words)", run.Describe(last, scale),
                                     run.Words() - last, kChannels));
    }
}

bool ScanStream::Next(Chunk &chunk) {
    if (offset_ == chunk_.count) {
        if (!words_.Next(chunk_)) return false;
        offset_ = 0;
    }
    const size_t count = std::min(kSliceWords, chunk_.count - offset_);
    chunk = {chunk_.words + offset_, count, chunk_.first + offset_};
    offset_ += count;
    // FIRST_CHAN set on channel 0 and clear on the others, tested for a whole
    // chunk at once; the slow search for the culprit runs only on a fault.
    ScanVector fault = Splat(0);
    for (size_t i = 0; i < chunk.count; i += kChannels) {
        // Fetched ahead: a mapped file's pages lie anywhere in memory, and the
        // processor's own prefetch stops at each page's end.
        if (i % kLineWords == 0) __builtin_prefetch(chunk.words + i + kAheadWords);
        fault |= FramingFault(LoadScan(chunk.words + i));
    }
    if (Any(fault)) FramingError(chunk);
    return true;
}

void ScanStream::FramingError(const Chunk &chunk) const {
    for (size_t i = 0; i < chunk.count; ++i) {
        const bool first = i % kChannels == 0;
        if (IsFirst(chunk.words[i]) == first) continue;
        const uint64_t word = chunk.first + i;
        const std::string what =
            word == 0 ? "the stream does not start on a scan: its first word has no FIRST_CHAN"
            : first   ? "channel 0 of the scan has no FIRST_CHAN"
                      : fmt::format("FIRST_CHAN on the word of channel {}", i % kChannels);
        throw InputError(fmt::format("{}: {}; `tavodata check` lists every fault", run_.Describe(word, scale_), what));
    }
    throw InputError("framing fault not found again");  // unreachable: the fast test saw one
}

}  // namespace tavodata
