// An output written under a temporary name beside the requested one and
// renamed to it only when complete: a failed command leaves no half-written
// file under the name the user asked for.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tavodata {

// An output that cannot be written; the message names it.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The temporary name of the output being written and not yet committed,
// "" when there is none: for a signal handler that ends the program to
// remove it (it neither locks nor allocates).
const char *UnfinishedOutput() noexcept;

class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void Write(const void *data, size_t bytes);
    void Write(const std::string &text) { Write(text.data(), text.size()); }
    // Closes the temporary file and renames it to the requested name.
    void Commit();

    const std::string &Path() const { return path_; }
    std::FILE *Handle() const { return file_; }  // for libraries that write to a FILE

private:
    [[noreturn]] void Fail(const std::string &what);

    std::string path_;
    std::string temporary_;
    std::FILE *file_ = nullptr;
};

}  // namespace tavodata
