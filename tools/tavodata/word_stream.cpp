/*
 * WordStream reads a run's words in stream order through one reused buffer. The constructor opens
 * the file that holds the first word and seeks to it. Read fills the buffer across file boundaries
 * and opens each next file as the current one runs out; it throws InputError on a failed open,
 * seek or short read. Next puts the words of a scan held back from the previous call in front of
 * the freshly read words, so every chunk but the last holds whole scans. Words are byte-swapped
 * only on big-endian hosts.
 */
#include "word_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace tavodata {

namespace {

// 64-bit seek, also on 32-bit Windows where long is 32 bits.
bool SeekTo(std::FILE *file, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Reverses the four bytes, e.g. 0x11223344 becomes 0x44332211.
uint32_t FromLittleEndian(uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return word;
    } else {
        return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
    }
}

}  // namespace

WordStream::WordStream(const Run &run, uint64_t first, uint64_t end)
    : run_(run), next_(first), end_(std::min(end, run.Words())), buffer_(kBufferWords + kChannels - 1) {
    // For an empty range no file is opened, and Read returns 0 at once.
    if (next_ < end_) {
        fileIndex_ = run_.FileOf(next_);
        OpenFile(fileIndex_, next_ - run_.Files()[fileIndex_].firstWord);
    }
}

void WordStream::OpenFile(size_t index, uint64_t wordInFile) {
    const DataFile &file = run_.Files()[index];
    file_.reset(std::fopen(file.path.c_str(), "rb"));
    if (!file_) throw InputError(fmt::format("{}: cannot open: {}", file.path, std::strerror(errno)));
    // Unbuffered: fread then reads straight into our buffer.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    if (wordInFile != 0 && !SeekTo(file_.get(), wordInFile * kWordBytes)) {
        throw InputError(fmt::format("{}, byte {}: cannot seek", file.name, wordInFile * kWordBytes));
    }
    fileLeft_ = file.Words() - wordInFile;
}

size_t WordStream::Read(uint32_t *into, size_t words) {
    size_t got = 0;
    while (got < words && next_ < end_) {
        while (fileLeft_ == 0) OpenFile(++fileIndex_, 0);
        // The read stops at whichever comes first: the space asked for, the end of this file or
        // the end of the range.
        const size_t want = static_cast<size_t>(std::min<uint64_t>({words - got, fileLeft_, end_ - next_}));
        const size_t read = std::fread(into + got, kWordBytes, want, file_.get());
        if (read != want) {
            const DataFile &file = run_.Files()[fileIndex_];
            // The byte offset within the file where reading stopped: the stream index of the first
            // word not read, minus the file's first word, times the word size.
            throw InputError(fmt::format("{}, byte {}: {}", file.name, (next_ + read - file.firstWord) * kWordBytes,
                                         std::ferror(file_.get()) ? "read failed" : "the file ended early"));
        }
        got += read;
        next_ += read;
        fileLeft_ -= read;
    }
    if constexpr (std::endian::native != std::endian::little) {
        for (size_t i = 0; i < got; ++i) into[i] = FromLittleEndian(into[i]);
    }
    return got;
}

bool WordStream::Next(Chunk &chunk) {
    // The unfinished scan held back last time moves to the front, to be joined.
    std::memmove(buffer_.data(), buffer_.data() + carriedFrom_, carried_ * kWordBytes);
    const size_t got = Read(buffer_.data() + carried_, kBufferWords);
    const size_t total = carried_ + got;
    if (total == 0) return false;
    // Once the range is used up, any leftover words are handed out as the final, partial chunk.
    const bool atEnd = next_ >= end_;
    // Hold back an unfinished scan for the next chunk unless the range ends here.
    const size_t whole = atEnd ? total : total - total % kChannels;
    chunk.words = buffer_.data();
    chunk.count = whole;
    // next_ is already past every word read, so the chunk's first word lies total words back.
    chunk.first = next_ - total;
    carriedFrom_ = whole;
    carried_ = total - whole;
    return true;
}

}  // namespace tavodata
