// The run as scans, for the commands that look at the samples (info, export,
// plot): the framing is checked as the words go by, and a stream that does
// not hold whole, framed scans stops the command with the position.
// `tavodata check` says everything that is wrong; this says the first thing.
#pragma once

#include <cstdint>

#include "word_stream.h"

namespace tavodata {

class ScanStream {
public:
    // Scans [firstScan, endScan) of the run. Throws InputError when a file
    // ends inside a word or the run ends inside a scan.
    ScanStream(const Run &run, const Scale &scale, uint64_t firstScan, uint64_t endScan);

    // Next chunk of whole scans (chunk.count is a multiple of kChannels);
    // throws InputError at a word out of frame.
    bool Next(Chunk &chunk);

private:
    [[noreturn]] void FramingError(const Chunk &chunk) const;

    // Slices of a chunk small enough to stay in cache between the framing
    // test and the command's own pass over the same words.
    static constexpr size_t kSliceWords = 1u << 14;  // 64 KiB

    const Run &run_;
    Scale scale_;
    WordStream words_;
    Chunk chunk_;        // the chunk being given out in slices
    size_t offset_ = 0;  // words of it given out
};

}  // namespace tavodata
