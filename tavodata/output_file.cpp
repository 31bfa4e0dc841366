/*
 * Writes an output under its name plus ".partial" and renames it into place only in Commit. While
 * the file is open and uncommitted, its temporary name also sits in a fixed buffer that
 * UnfinishedOutput hands to a signal handler; the constructor fills it once the file is open, and
 * Commit and the destructor both clear it. Failures throw OutputError naming the path, and an
 * uncommitted temporary file is removed either by Commit's failure path or by the destructor.
 */
#include "output_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tavodata {

namespace fs = std::filesystem;

namespace {

// The temporary name of the output being written, where a signal handler
// can reach it without taking a lock or allocating.
char gUnfinished[4096];

void SetUnfinished(const std::string &path) {
    // A name that does not fit with its terminator is stored as "", so the handler then sees no
    // output to remove.
    const size_t n = path.size() < sizeof gUnfinished ? path.size() : 0;
    std::memcpy(gUnfinished, path.data(), n);
    gUnfinished[n] = '\0';
}

}  // namespace

const char *UnfinishedOutput() noexcept { return gUnfinished; }

OutputFile::OutputFile(std::string path) : path_(std::move(path)), temporary_(path_ + ".partial") {
    if (path_.empty()) throw OutputError("no output file named");
    std::error_code error;
    if (fs::is_directory(path_, error)) throw OutputError(fmt::format("{}: cannot write: it is a directory", path_));
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr) Fail("cannot write");
    SetUnfinished(temporary_);
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
        std::remove(temporary_.c_str());
    }
    SetUnfinished({});
}

void OutputFile::Write(const void *data, size_t bytes) {
    if (bytes != 0 && std::fwrite(data, 1, bytes, file_) != bytes) Fail("write failed");
}

void OutputFile::Commit() {
    const bool flushed = std::fflush(file_) == 0;
    // fclose may overwrite errno, so the flush's errno is kept and is the one reported when the
    // flush failed.
    const int savedErrno = errno;
    const bool closed = std::fclose(file_) == 0;
    // This is cleared before any throw, so the destructor neither closes the handle again nor
    // removes anything after Commit.
    file_ = nullptr;
    SetUnfinished({});
    if (!flushed || !closed) {
        errno = flushed ? errno : savedErrno;
        const std::string reason = std::strerror(errno);
        std::remove(temporary_.c_str());
        throw OutputError(fmt::format("{}: write failed: {}", path_, reason));
    }
    std::error_code error;
    fs::rename(temporary_, path_, error);
    if (error) {
        std::remove(temporary_.c_str());
        throw OutputError(fmt::format("{}: cannot write: {}", path_, error.message()));
    }
}

void OutputFile::Fail(const std::string &what) {
    throw OutputError(fmt::format("{}: {}: {}", path_, what, std::strerror(errno)));
}

}  // namespace tavodata
