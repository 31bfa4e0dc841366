// The command line: `tavodata COMMAND [OPTIONS] FILES...|DIRECTORY`, options
// before or after the run. Each command lives in a file of its own. The run
// record beside the files gives the rate and the range that the options do
// not; an option always wins.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <map>

#include "commands.h"
#include "output_file.h"
#include "run_files.h"
#include "scan_range.h"

namespace tavodata {

namespace {

// The input ranges of the board, in volts (+-range).
const std::map<std::string, double> kRanges = {{"10", 10.0}, {"5", 5.0}, {"2.5", 2.5}};

// The range used when neither --range nor a readable record gives one; ApplyRecord falls back to
// it last.
constexpr double kDefaultRange = 10.0;  // entry C leaves the board at +-10 V

// One set of run options bound to every subcommand: app.require_subcommand(1) lets only one of
// them be parsed, so their values never mix.
struct Common {
    RunOptions run;
    std::string range;  // empty: not given
    bool noRecord = false;
};

// Adds the same positional run argument and the --rate, --range and --no-record options to
// `command`, all writing into the shared `common`.
void AddRunOptions(CLI::App &command, Common &common) {
    command.add_option("run", common.run.run, "data files (TavoData0000.txt ...) or the directory that holds them")
        ->required();
    // Left unset when not given, so ApplyRecord can tell a given rate (HasTime true) from one to
    // take out of the record.
    command.add_option("--rate", common.run.scale.rate,
                       "scan rate in scans a second, for time (default: the rate measured, or else set, in TavoRun.json)")
        ->check(CLI::PositiveNumber);
    // Kept as text and checked against the keys of kRanges, so the kRanges.at lookup in
    // ApplyRecord cannot miss.
    command.add_option("--range", common.range,
                       "input range in volts (+-): 10, 5 or 2.5 (default: TavoRun.json's, or else 10 as entry C uses)")
        ->check(CLI::IsMember({"10", "5", "2.5"}));
    // With the flag set, run.record stays as default-constructed and FindRunRecord is never
    // called, so the rate and range come only from the options or the default.
    command.add_flag("--no-record", common.noRecord, "read the run without its record TavoRun.json");
}

// Reads the run record (warnings on `err`: a record that cannot be used
// never stops a command) and takes the rate and range from it where the
// options give none.
void ApplyRecord(Common &common, std::ostream &err) {
    RunOptions &run = common.run;
    if (!common.noRecord) run.record = FindRunRecord(run.run);
    const RecordState &state = run.record;
    // A record that could not be read is only named; the command goes on as if there were none.
    if (!state.unreadable.empty()) {
        fmt::print(err, "tavodata: {}: not read, {}; the run is read without it\n", state.path, state.unreadable);
    }
    // Null when the record holds no parsed content; each use below checks it, so the fallbacks
    // still work.
    const RunRecord *record = state.read ? &*state.read : nullptr;
    if (record) {
        for (const auto &problem : record->problems) fmt::print(err, "tavodata: {}: {}\n", state.path, problem);
    }

    // Rate precedence: --rate, then the measured rate, then the set rate. With none of them the
    // rate stays unset, HasTime stays false and RateText returns nothing.
    if (run.scale.HasTime()) {
        run.rateFrom = "given with --rate";
    } else if (record && record->rateMeasured) {
        run.scale.rate = *record->rateMeasured;
        run.rateFrom = fmt::format("measured, from {}", kRecordName);
    } else if (record && record->rateSet) {
        run.scale.rate = *record->rateSet;
        // The note tells the user why the set rate was taken: a `rate_measured` problem means the
        // record had a measured rate that could not be used, otherwise it had none.
        run.rateFrom = fmt::format("set, from {}; {}", kRecordName,
                                   record->HasProblem("rate_measured") ? "its measured rate is unusable"
                                                                       : "no rate was measured");
    }

    // Range precedence: --range, then the record's range, then kDefaultRange. Unlike the rate, a
    // range is always set.
    if (!common.range.empty()) {
        run.scale.range = kRanges.at(common.range);
        run.rangeFrom = "given with --range";
    } else if (record && record->rangeVolts) {
        run.scale.range = *record->rangeVolts;
        run.rangeFrom = fmt::format("from {}", kRecordName);
    } else {
        run.scale.range = kDefaultRange;
        run.rangeFrom = "entry C's range; give --range for another";
    }
}

// Binds --from and --to only; this function checks neither of them against the rate.
void AddSpanOptions(CLI::App &command, Span &span) {
    command.add_option("--from", span.from, "start, seconds into the run (needs --rate)");
    command.add_option("--to", span.to, "end, seconds into the run (needs --rate)");
}

}  // namespace

// Empty when no rate is known; otherwise the rate and where it came from, e.g. a measured rate of
// 1000 gives "1000 scans/s (measured, from " followed by the record name and ")".
std::string RateText(const RunOptions &run) {
    if (!run.scale.HasTime()) return {};
    return fmt::format("{} scans/s ({})", Number(run.scale.rate), run.rateFrom);
}

// Returns the process exit status. Parse errors and help end here through app.exit; every later
// failure is turned into a message on `err` and kExitError.
int TavodataMain(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
    CLI::App app{"tavodata: checks, describes, converts and plots the data files of an acquisition run", "tavodata"};
    app.require_subcommand(1);
    app.footer("The run record TavoRun.json, when it lies beside the data files (entry C writes it), gives the\n"
               "rate and the range that --rate and --range do not; the output says where they came from. A record\n"
               "that cannot be read, or a field of it that cannot be used, is named on stderr and left out.");
    Common common;

    CLI::App *info = app.add_subcommand("info", "files, sizes, duration, the run record and per channel min, max, mean and RMS");
    AddRunOptions(*info, common);

    CheckOptions check;
    CLI::App *checkCommand =
        app.add_subcommand("check", "prove the run whole: framing, with --counting continuity, and the run record");
    AddRunOptions(*checkCommand, common);
    checkCommand->add_flag("--counting", check.counting,
                           "check the simulated board's counting source, and hold its gaps against the recorded loss");
    checkCommand->footer("Exit status: 0 the run is whole; 1 it is not, or its run record says it is not (a loss, an end\n"
                         "other than \"complete\") or disagrees with the files (their names, the scans saved, the loss\n"
                         "against the gaps); 2 input that cannot be read or bad options.");

    ExportOptions exportOptions;
    std::string csv, npy;
    CLI::App *exportCommand = app.add_subcommand("export", "write the scans as CSV or as a NumPy .npy array");
    AddRunOptions(*exportCommand, common);
    auto *csvOption = exportCommand->add_option("--csv", csv, "CSV file to write");
    auto *npyOption = exportCommand->add_option("--npy", npy, "NumPy .npy file to write");
    // Giving both --csv and --npy is rejected while parsing; giving neither is caught after
    // parsing, at the check on csv.empty() == npy.empty().
    csvOption->excludes(npyOption);
    exportCommand->add_option("--channels", exportOptions.channels, "channels to export, e.g. 0,2 (default all)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::Range(0, kChannels - 1));
    exportCommand->add_flag("--volts", exportOptions.volts, "volts instead of codes");
    exportCommand->add_flag("--raw", exportOptions.raw, "whole 32-bit words as stored instead of codes");
    AddSpanOptions(*exportCommand, exportOptions.span);

    PlotOptions plot;
    CLI::App *plotCommand = app.add_subcommand("plot", "draw the four channels against time, PNG or SVG");
    AddRunOptions(*plotCommand, common);
    plotCommand->add_option("--out", plot.out, "picture to write: a .png or .svg file")->required();
    plotCommand->add_option("--width", plot.width, "width in pixels")->check(CLI::Range(200, 20000));
    plotCommand->add_option("--height", plot.height, "height in pixels")->check(CLI::Range(200, 20000));
    AddSpanOptions(*plotCommand, plot.span);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        const int status = app.exit(error, out, err);
        // app.exit prints the help text or the parse error and returns 0 only for help or version
        // requests, so those exit with kExitOk and every real parse error exits with kExitError.
        return status == 0 ? kExitOk : kExitError;
    }

    try {
        // Runs after parsing, so the options are already filled in and keep precedence over the
        // record. It runs inside the try, so any exception it lets through becomes a message and
        // kExitError.
        ApplyRecord(common, err);
        if (info->parsed()) return RunInfo(common.run, out);
        if (checkCommand->parsed()) return RunCheck(common.run, check, out);
        if (exportCommand->parsed()) {
            // True only when both names are empty, since giving both is already rejected at parse.
            if (csv.empty() == npy.empty()) throw OptionError("name one output: --csv FILE or --npy FILE");
            exportOptions.format = csv.empty() ? ExportFormat::Npy : ExportFormat::Csv;
            exportOptions.out = csv.empty() ? npy : csv;
            return RunExport(common.run, exportOptions, out);
        }
        // Plot is the only subcommand left, because exactly one must have been parsed.
        return RunPlot(common.run, plot, out);
    } catch (const std::exception &error) {
        // InputError, OutputError and OptionError carry their whole message.
        fmt::print(err, "tavodata: {}\n", error.what());
        return kExitError;
    }
}

}  // namespace tavodata
