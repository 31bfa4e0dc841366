// The four commands of tavodata, each in a file of its own, and what the
// command line gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "data_format.h"
#include "record_reading.h"

namespace tavodata {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitNotWhole = 1;  // check: the run has faults
constexpr int kExitError = 2;     // bad input, bad options or an output that cannot be written

struct RunOptions {
    std::vector<std::string> run;  // data files or their directory
    Scale scale;
    // Where the rate and the range came from, said beside them in the
    // output: "given with --rate", "measured, from TavoRun.json", ...
    std::string rateFrom;
    std::string rangeFrom;
    RecordState record;  // TavoRun.json beside the files, unless --no-record
};

// "1024 scans/s (measured, from TavoRun.json)"; "" without a rate.
std::string RateText(const RunOptions &run);

// A stretch of the run in seconds, given with --from and --to.
struct Span {
    std::optional<double> from;
    std::optional<double> to;
};

struct CheckOptions {
    bool counting = false;
};

enum class ExportFormat { Csv, Npy };
struct ExportOptions {
    ExportFormat format = ExportFormat::Csv;
    std::string out;
    std::vector<int> channels;  // empty: all four
    Span span;
    bool volts = false;
    bool raw = false;  // whole 32-bit words instead of codes
};

struct PlotOptions {
    std::string out;
    Span span;
    int width = 1200;
    int height = 800;
};

int RunInfo(const RunOptions &run, std::ostream &out);
int RunCheck(const RunOptions &run, const CheckOptions &options, std::ostream &out);
int RunExport(const RunOptions &run, const ExportOptions &options, std::ostream &out);
int RunPlot(const RunOptions &run, const PlotOptions &options, std::ostream &out);

// The whole program: parses the command line and runs the command. Errors
// go to `err` prefixed with "tavodata: ".
int TavodataMain(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

}  // namespace tavodata
