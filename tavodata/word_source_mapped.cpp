// POSIX: the words are read where they lie, through a window of the file
// mapped at a time. A page-cached file is then read without being copied,
// and the resident memory stays at one window whatever the file's size.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "commands.h"
#include "output_file.h"
#include "word_source.h"

namespace tavodata {

namespace {

// A mapped file that another program cuts short while it is read raises
// SIGBUS at the first page past its new end. The program ends then with a
// message naming the file and no output left behind, as for any input that
// cannot be read; only async-signal-safe calls here.
char gReading[4096];

void Say(const char *text) {
    if (write(STDERR_FILENO, text, std::strlen(text)) < 0) {
    }
}

void OnBusError(int) {
    Say("tavodata: ");
    Say(gReading);
    Say(": the file was cut short while it was being read\n");
    if (UnfinishedOutput()[0] != '\0') unlink(UnfinishedOutput());
    _exit(kExitError);
}

void NoteReading(const std::string &path) {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = OnBusError;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    (void)installed;
    const size_t n = path.size() < sizeof gReading ? path.size() : 0;
    std::memcpy(gReading, path.data(), n);
    gReading[n] = '\0';
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "the mapped words are used as they are stored");

const size_t WordStream::Source::kMaxWords = size_t{1} << 20;  // a 4 MiB window

WordStream::Source::Source(const Run &run, uint64_t first, uint64_t last)
    : next(first), end(last), fileLeft(0), run_(run) {
    if (next < end) {
        fileIndex_ = run_.FileOf(next);
        Open(fileIndex_, next - run_.Files()[fileIndex_].firstWord);
    }
}

WordStream::Source::~Source() {
    Release();
    if (fd_ >= 0) close(fd_);
}

void WordStream::Source::Open(size_t index, uint64_t wordInFile) {
    if (fd_ >= 0) close(fd_);
    const DataFile &file = run_.Files()[index];
    fd_ = open(file.path.c_str(), O_RDONLY);
    if (fd_ < 0) throw InputError(fmt::format("{}: cannot open: {}", file.path, std::strerror(errno)));
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    NoteReading(file.path);
    filePos_ = wordInFile;
    fileLeft = file.Words() - wordInFile;
}

void WordStream::Source::SkipEmptyFiles() {
    while (fileLeft == 0) Open(++fileIndex_, 0);
}

const uint32_t *WordStream::Source::Map(size_t words) {
    static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t offset = filePos_ * kWordBytes;
    const uint64_t start = offset / page * page;
    mapBytes_ = static_cast<size_t>(offset - start + words * kWordBytes);
    // Populated at once: one call maps the window instead of a fault a page.
    map_ = mmap(nullptr, mapBytes_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(start));
    if (map_ == MAP_FAILED) {
        map_ = nullptr;
        Fail("cannot map");
    }
    return reinterpret_cast<const uint32_t *>(static_cast<const char *>(map_) + (offset - start));
}

void WordStream::Source::Release() {
    if (map_ != nullptr) munmap(map_, mapBytes_);
    map_ = nullptr;
}

uint32_t WordStream::Source::ReadOne() {
    uint32_t word = 0;
    if (pread(fd_, &word, sizeof word, static_cast<off_t>(filePos_ * kWordBytes)) != sizeof word) Fail("cannot read");
    return word;
}

void WordStream::Source::Fail(const char *what) const {
    const DataFile &file = run_.Files()[fileIndex_];
    throw InputError(fmt::format("{}, byte {}: {}: {}", file.name, filePos_ * kWordBytes, what, std::strerror(errno)));
}

}  // namespace tavodata
