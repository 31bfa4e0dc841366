// Reads a run's words in order, file after file, through one fixed-size
// buffer: memory stays the same for a file of 4 KB or of 3 GB.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "run_files.h"

namespace tavodata {

struct Chunk {
    const uint32_t *words = nullptr;
    size_t count = 0;
    uint64_t first = 0;  // index in the run's stream of words[0]
};

class WordStream {
public:
    static constexpr size_t kBufferWords = 1u << 16;  // 256 KiB: stays in cache while it is worked on

    // Words [first, end) of the run; `first` should be the start of a scan.
    WordStream(const Run &run, uint64_t first, uint64_t end);
    explicit WordStream(const Run &run) : WordStream(run, 0, run.Words()) {}

    // The next chunk. Chunks begin where the previous one ended, hold whole
    // scans (a scan that spans two files is joined) and are never empty; only
    // the last chunk may end inside a scan. False at the end of the range.
    bool Next(Chunk &chunk);

private:
    struct Closer {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    void OpenFile(size_t index, uint64_t wordInFile);
    size_t Read(uint32_t *into, size_t words);

    const Run &run_;
    uint64_t next_;  // stream index of the next word to read from the files
    uint64_t end_;
    size_t fileIndex_ = 0;
    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t fileLeft_ = 0;  // words left to read in the open file
    std::vector<uint32_t> buffer_;
    size_t carried_ = 0;      // words of an unfinished scan held back for the next chunk
    size_t carriedFrom_ = 0;  // where in the buffer they are
};

}  // namespace tavodata
