// Reads a run's words in order, file after file, with memory of a fixed
// size: the same for a file of 4 KB or of 3 GB.
//   POSIX: a window of the file mapped at a time, read where it lies in the
//          page cache, without a copy (word_stream_mapped.cpp);
//   Windows: one buffer filled by reads (word_stream_read.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "run_files.h"

namespace tavodata {

struct Chunk {
    const uint32_t *words = nullptr;
    size_t count = 0;
    uint64_t first = 0;  // index in the run's stream of words[0]
};

class WordStream {
public:
    // Words [first, end) of the run; `first` should be the start of a scan.
    WordStream(const Run &run, uint64_t first, uint64_t end);
    explicit WordStream(const Run &run) : WordStream(run, 0, run.Words()) {}
    ~WordStream();

    // The next chunk, valid until the next call. Chunks begin where the
    // previous one ended, hold whole scans (a scan split between two files
    // comes as a chunk of its own) and are never empty; only the last chunk
    // may end inside a scan. False at the end of the range.
    bool Next(Chunk &chunk);

    class Source;  // the platform's way of reading

private:
    std::unique_ptr<Source> source_;
};

}  // namespace tavodata
