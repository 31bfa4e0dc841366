// Windows: the words are read into one buffer of a fixed size, file after
// file, in the order they are given out.
#include <fmt/format.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "word_source.h"

namespace tavodata {

namespace {

// 64-bit seek, also where long is 32 bits.
bool SeekTo(std::FILE *file, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Swaps the bytes of each word only on a big-endian host, so 0x11223344 as read becomes
// 0x44332211; on a little-endian host the loop is compiled out and the words are used as stored.
void FromLittleEndian(uint32_t *words, size_t count) {
    if constexpr (std::endian::native != std::endian::little) {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t w = words[i];
            words[i] = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
        }
    }
}

}  // namespace

// Next caps each chunk at this many words, so Map never reads past the end of buffer_.
const size_t WordStream::Source::kMaxWords = size_t{1} << 16;  // 256 KiB: stays in cache while it is worked on

WordStream::Source::Source(const Run &run, uint64_t first, uint64_t last)
    : next(first), end(last), fileLeft(0), run_(run), buffer_(kMaxWords) {
    if (next < end) {
        fileIndex_ = run_.FileOf(next);
        Open(fileIndex_, next - run_.Files()[fileIndex_].firstWord);
    }
}

WordStream::Source::~Source() {
    if (file_ != nullptr) std::fclose(file_);
}

void WordStream::Source::Open(size_t index, uint64_t wordInFile) {
    if (file_ != nullptr) std::fclose(file_);
    const DataFile &file = run_.Files()[index];
    file_ = std::fopen(file.path.c_str(), "rb");
    if (file_ == nullptr) throw InputError(fmt::format("{}: cannot open: {}", file.path, std::strerror(errno)));
    // Unbuffered: fread then reads straight into our buffer.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    filePos_ = wordInFile;
    fileLeft = file.Words() - wordInFile;
    // A file opened at word 0 is already at offset 0, so no seek is needed there.
    if (wordInFile != 0 && !SeekTo(file_, wordInFile * kWordBytes)) Fail("cannot seek");
}

void WordStream::Source::SkipEmptyFiles() {
    while (fileLeft == 0) Open(++fileIndex_, 0);
}

const uint32_t *WordStream::Source::Map(size_t words) {
    // A short count fails the read, for instance when a file holds fewer words than its recorded
    // size says.
    if (std::fread(buffer_.data(), kWordBytes, words, file_) != words) Fail("cannot read");
    FromLittleEndian(buffer_.data(), words);
    return buffer_.data();
}

// Nothing to unmap: the next Map overwrites buffer_, which is why a chunk stays valid only until
// the next call.
void WordStream::Source::Release() {}

uint32_t WordStream::Source::ReadOne() {
    uint32_t word = 0;
    if (std::fread(&word, kWordBytes, 1, file_) != 1) Fail("cannot read");
    FromLittleEndian(&word, 1);
    return word;
}

void WordStream::Source::Fail(const char *what) const {
    const DataFile &file = run_.Files()[fileIndex_];
    // ferror tells a read error from end of file, so a file that was cut short is reported as
    // ending early rather than with an errno text left over from an earlier call.
    throw InputError(fmt::format("{}, byte {}: {}{}", file.name, filePos_ * kWordBytes, what,
                                 std::ferror(file_) ? fmt::format(": {}", std::strerror(errno)) : ": the file ended early"));
}

}  // namespace tavodata
