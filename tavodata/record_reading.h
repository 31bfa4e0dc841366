// The run record TavoRun.json that entry C writes beside its data files:
// the rate set and measured, when the run started, how it ended and what
// it lost. tavodata takes its rate and range from it and holds the files
// against it.
//
// The record is read defensively: it is a file anyone can edit. A record
// that is not a JSON object is not read at all; a field that is missing,
// of the wrong kind or out of bounds is left out and named in `problems`.
// Nothing in it is ever trusted as a size or an index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavodata {

class Run;

constexpr char kRecordName[] = "TavoRun.json";
// Bounds of a rate taken from a record, in scans a second.
constexpr double kRecordRateMin = 0.001;
constexpr double kRecordRateMax = 100e6;

// How entry C says a run ended; any other text is kept but named a problem.
constexpr const char *kEndings[] = {"complete", "write error", "transfer failed", "writer too slow",
                                    "interrupt timeout"};
constexpr char kEndedComplete[] = "complete";

struct RecordedLoss {
    double scans = 0;      // the estimate shown on the screen
    double tolerance = 0;  // +- this
    std::vector<uint64_t> seconds;  // seconds of the run in which scans were lost
};

struct RunRecord {
    std::optional<double> rateSet;
    std::optional<uint64_t> divisor;
    std::optional<double> rateMeasured;  // also empty when nothing was measured (null)
    std::optional<double> rateMeasuredTolerance;
    std::optional<uint64_t> channels;
    std::optional<double> rangeVolts;  // only 10, 5 or 2.5
    std::optional<std::string> started;
    std::optional<uint64_t> secondsAsked;
    std::optional<std::vector<std::string>> files;
    std::optional<uint64_t> scansSaved;
    // `loss` and `ended` may be null, which says something: "no loss", "not
    // ended". The flags tell null from missing or unreadable.
    bool lossRead = false;
    std::optional<RecordedLoss> loss;
    bool endedRead = false;
    std::optional<std::string> ended;

    // One line for each field left out: "rate_measured: "fast" is not a number".
    std::vector<std::string> problems;
    // The problem with `field`, nullptr when it has none.
    const std::string *Problem(const std::string &field) const;
    bool HasProblem(const std::string &field) const { return Problem(field) != nullptr; }
    // Ended in any way but "complete", or did not say how it ended.
    bool EndedBadly() const { return endedRead && ended != kEndedComplete; }
};

// The record as read from a run's directory.
struct RecordState {
    std::string path;               // where a record belongs; empty: the run has no such place
    bool wholeRun = false;          // the run was named by its directory
    std::optional<RunRecord> read;  // the record, when present and readable
    std::string unreadable;         // why a present record was not read
};

// The record's text parsed; nullopt with `why` set when it is not a JSON
// object at all.
std::optional<RunRecord> ParseRunRecord(const std::string &text, std::string &why);

// Where the record of the run named on the command line lies, and the
// record itself when it is there: in the directory given, or in the one
// directory of the data files given. Files not named like data files are
// no run of entry C, and get no record. Never throws for the record.
RecordState FindRunRecord(const std::vector<std::string> &args);

// How the files read agree with the record.
struct RecordComparison {
    std::vector<std::string> disagreements;  // one line each
    bool wholeRecord = false;  // every file the record lists was read: its totals apply
};
RecordComparison CompareRecord(const RunRecord &record, const Run &run, bool wholeRun);

// Record texts fit for a terminal: printable ASCII, at most `limit` characters.
std::string Printable(const std::string &text, size_t limit = 80);
// "1234", "1234.5": a number without needless digits.
std::string Number(double value);
// "1234 +- 20 scans, in seconds 3, 7".
std::string DescribeLoss(const RecordedLoss &loss);

}  // namespace tavodata
