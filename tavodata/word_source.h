// How WordStream gets at the words of one file: mapped (POSIX) or read into
// a buffer (Windows). Both walk the run's files in order from a word of the
// stream and give out up to kMaxWords words at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "word_stream.h"

namespace tavodata {

class WordStream::Source {
public:
    Source(const Run &run, uint64_t first, uint64_t end);
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    // Makes the current file one with words left (the range has words left).
    void SkipEmptyFiles();
    // The next `words` words of the current file, valid until Release().
    const uint32_t *Map(size_t words);
    void Release();
    // The next word of the current file.
    uint32_t ReadOne();
    void Advance(uint64_t words) {
        next += words;
        filePos_ += words;
        fileLeft -= words;
    }

    static const size_t kMaxWords;
    uint64_t next;      // stream index of the next word
    uint64_t end;       // end of the range
    uint64_t fileLeft;  // words left in the current file
    uint32_t joined[kChannels] = {};  // a scan gathered across files

private:
    void Open(size_t index, uint64_t wordInFile);
    [[noreturn]] void Fail(const char *what) const;

    const Run &run_;
    size_t fileIndex_ = 0;
    uint64_t filePos_ = 0;  // word index in the current file
#ifdef _WIN32
    std::FILE *file_ = nullptr;
    std::vector<uint32_t> buffer_;
#else
    int fd_ = -1;
    void *map_ = nullptr;
    size_t mapBytes_ = 0;
#endif
};

}  // namespace tavodata
