// Output formats of `tavodata export`, one sink a format. A sink receives
// the selected scans in order, chunk by chunk, and writes them to its
// output file as they come.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "word_stream.h"

namespace tavodata {

// What a row holds: the selected channels' codes, volts or whole words.
enum class Values { Codes, Volts, Words };

struct ExportLayout {
    std::vector<int> channels;  // selected channels, in output order
    Values values = Values::Codes;
    Scale scale;
    uint64_t firstScan = 0;
    uint64_t scans = 0;  // rows to be written
};

class ExportSink {
public:
    virtual ~ExportSink() = default;
    // `chunk` holds whole scans; chunk.first is a word index of the run.
    virtual void Write(const Chunk &chunk) = 0;
    // Writes what is buffered; the caller then commits the file.
    virtual void Finish() = 0;
};

std::unique_ptr<ExportSink> MakeCsvSink(OutputFile &file, const ExportLayout &layout);
std::unique_ptr<ExportSink> MakeNpySink(OutputFile &file, const ExportLayout &layout);

}  // namespace tavodata
