// A run: its data files in number order, read as one stream of words, and
// the position of any word of that stream in the files.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_format.h"

namespace tavodata {

// Input that cannot be read as a run; the message names the file and the
// position.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DataFile {
    std::string path;      // as opened
    std::string name;      // file name alone, for messages
    uint64_t bytes = 0;
    uint64_t firstWord = 0;  // its first word's index in the run's stream
    uint64_t Words() const { return bytes / kWordBytes; }
};

class Run {
public:
    // The run given on the command line: one directory holding
    // TavoData0000.txt, TavoData0001.txt, ..., or the files themselves.
    // Files named like data files are taken in number order and must follow
    // one another; other names are taken in the order given.
    static Run Open(const std::vector<std::string> &args);

    const std::vector<DataFile> &Files() const { return files_; }
    uint64_t Words() const { return words_; }       // whole words of all files
    uint64_t Scans() const { return words_ / kChannels; }

    // Throws InputError for the first file whose size is not a whole number
    // of words.
    void RequireWholeWords() const;
    // Index of the file that holds word `word` of the stream.
    size_t FileOf(uint64_t word) const;
    // "TavoData0001.txt, byte 48 (scan 1234, 1.205 s)" for word `word`.
    std::string Describe(uint64_t word, const Scale &scale) const;

private:
    std::vector<DataFile> files_;
    uint64_t words_ = 0;
};

// The number of a data file name "TavoData%04d.txt", or -1 for any other name.
int DataFileNumber(const std::string &name);

}  // namespace tavodata
