// The part of WordStream common to both platforms: walking the files of the
// range, and joining a scan that one file ends and the next continues.
#include "word_stream.h"

#include <algorithm>

#include "word_source.h"

namespace tavodata {

WordStream::WordStream(const Run &run, uint64_t first, uint64_t end)
    : source_(std::make_unique<Source>(run, first, std::min(end, run.Words()))) {}

WordStream::~WordStream() = default;

bool WordStream::Next(Chunk &chunk) {
    Source &s = *source_;
    s.Release();
    if (s.next >= s.end) return false;
    s.SkipEmptyFiles();
    const uint64_t n = std::min<uint64_t>({Source::kMaxWords, s.fileLeft, s.end - s.next});
    const size_t whole = static_cast<size_t>(n - n % kChannels);
    if (whole != 0) {
        chunk = {s.Map(whole), whole, s.next};
        s.Advance(whole);
        return true;
    }
    // A scan split between files (or the unfinished scan that ends the
    // range): its words are gathered one by one into a chunk of their own.
    chunk = {s.joined, 0, s.next};
    while (chunk.count < kChannels && s.next < s.end) {
        s.SkipEmptyFiles();
        s.joined[chunk.count++] = s.ReadOne();
        s.Advance(1);
    }
    return true;
}

}  // namespace tavodata
