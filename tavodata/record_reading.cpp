/*
 * Parses the run record into a RunRecord field by field, checking each value's kind and bounds
 * through Fields. Every field that is left out is noted as a "key: why" line, which
 * RunRecord::Problem later finds by its key. FindRunRecord locates the record from the
 * command-line arguments, reads at most 1 MiB of it and passes the text to ParseRunRecord.
 * CompareRecord then holds the parsed record against the files actually read, and Printable,
 * Number and DescribeLoss turn record values into short terminal text.
 */
#include "record_reading.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "run_files.h"

namespace tavodata {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A record names at most 1024 files; a few kilobytes. Anything far larger
// is not one, and is not read into memory.
constexpr uintmax_t kMaxRecordBytes = 1 << 20;
// These cap the lists and texts taken from the record, so an edited record cannot make the reader
// hold or print without bound.
constexpr size_t kMaxFiles = 4096;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxSeconds = 100000;
constexpr size_t kMaxText = 64;
// Whole numbers a double holds exactly.
constexpr double kMaxWhole = 9007199254740992.0;  // 2^53
constexpr size_t kSecondsListed = 20;
constexpr double kRanges[] = {10.0, 5.0, 2.5};

// A value as a warning shows it. Lists and objects are named, not written
// out: writing one recurses as deep as it nests.
std::string Shown(const json &value) {
    // Scalars are dumped as ASCII with bad UTF-8 replaced, then cut to 37 characters plus "...",
    // so a shown value is at most 40 characters.
    if (value.is_array()) return "a list";
    if (value.is_object()) return "an object";
    std::string text = value.dump(-1, ' ', true, json::error_handler_t::replace);
    return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

// Reads the fields of the record's object, each once; a field that is
// missing or unusable is noted and left out.
class Fields {
public:
    Fields(const json &object, std::vector<std::string> &problems) : object_(object), problems_(problems) {}

    // The field's value, nullptr when missing (noted) or, where null is
    // allowed, null (`isNull` set).
    const json *Get(const char *key, bool nullable, bool *isNull = nullptr) {
        const auto it = object_.find(key);
        if (it == object_.end()) {
            Problem(key, "missing");
            return nullptr;
        }
        if (it->is_null()) {
            // Null passes silently only when the caller allows it and passes a flag: the
            // three-argument Real overload always passes a flag, while the key-only Whole never
            // allows null.
            if (nullable && isNull) {
                *isNull = true;
            } else {
                Problem(key, "null; left out");
            }
            return nullptr;
        }
        return &*it;
    }

    std::optional<double> Real(const char *key, const json *value, double low, double high) {
        if (!value) return std::nullopt;
        if (!value->is_number()) return Bad(key, *value, "is not a number");
        const double number = value->get<double>();
        if (!std::isfinite(number) || number < low || number > high) {
            return Bad(key, *value, fmt::format("is out of bounds ({} to {})", Number(low), Number(high)));
        }
        return number;
    }
    std::optional<double> Real(const char *key, double low, double high, bool nullable = false) {
        bool isNull = false;
        return Real(key, Get(key, nullable, &isNull), low, high);
    }

    std::optional<uint64_t> Whole(const char *key, const json *value, uint64_t low, double high) {
        if (!value) return std::nullopt;
        if (!value->is_number()) return Bad(key, *value, "is not a number");
        const double number = value->get<double>();
        // A float with a fraction is refused, but 3.0 is taken as 3.
        if (value->is_number_float() && number != std::floor(number)) return Bad(key, *value, "is not a whole number");
        if (!(number >= static_cast<double>(low) && number <= high)) {
            return Bad(key, *value, fmt::format("is out of bounds ({} to {})", low, Number(high)));
        }
        return value->is_number_unsigned() ? value->get<uint64_t>() : static_cast<uint64_t>(number);
    }
    std::optional<uint64_t> Whole(const char *key, uint64_t low = 0, double high = kMaxWhole) {
        return Whole(key, Get(key, false), low, high);
    }

    std::optional<std::string> Text(const char *key, const json *value, size_t limit) {
        if (!value) return std::nullopt;
        if (!value->is_string()) return Bad(key, *value, "is not a text");
        const auto &text = value->get_ref<const std::string &>();
        if (text.size() > limit) return Bad(key, *value, fmt::format("is longer than {} characters", limit));
        return text;
    }

    // Returning nullopt_t lets each reader end with `return Bad(...)`, whatever optional it
    // returns. The line reads "key: VALUE why; done", e.g. "channels: 0 is out of bounds (1 to
    // 64); left out".
    std::nullopt_t Bad(const std::string &key, const json &value, const std::string &why,
                       const char *done = "left out") {
        Problem(key, fmt::format("{} {}; {}", Shown(value), why, done));
        return std::nullopt;
    }
    void Problem(const std::string &key, const std::string &why) { problems_.push_back(key + ": " + why); }

private:
    const json &object_;
    std::vector<std::string> &problems_;
};

std::optional<std::vector<std::string>> Files(Fields &fields) {
    const json *value = fields.Get("files", false);
    if (!value) return std::nullopt;
    if (!value->is_array()) return fields.Bad("files", *value, "is not a list");
    if (value->size() > kMaxFiles) return fields.Bad("files", *value, fmt::format("lists more than {} files", kMaxFiles));
    std::vector<std::string> files;
    for (const auto &name : *value) {
        // A single entry that is not a string, or is longer than 255 bytes, refuses the whole
        // list.
        if (!name.is_string() || name.get_ref<const std::string &>().size() > kMaxName) {
            return fields.Bad("files", name, "is not a file name");
        }
        files.push_back(name.get<std::string>());
    }
    return files;
}

void Loss(Fields &fields, RunRecord &record) {
    bool isNull = false;
    const json *value = fields.Get("loss", true, &isNull);
    // Null means the run recorded no loss: the loss counts as read, with `loss` left empty.
    if (isNull) {
        record.lossRead = true;
        return;
    }
    if (!value) return;
    if (!value->is_object()) {
        fields.Bad("loss", *value, "is neither null nor {\"scans\", \"tolerance\", \"seconds\"}");
        return;
    }
    std::vector<std::string> problems;
    // Inner fields report into their own list, so their lines can be prefixed with "loss" and can
    // decide whether the loss is kept at all.
    Fields inner(*value, problems);
    RecordedLoss loss;
    const auto scans = inner.Real("scans", 0, kMaxWhole);
    const auto tolerance = inner.Real("tolerance", 0, kMaxWhole);
    const json *seconds = inner.Get("seconds", false);
    if (seconds && !seconds->is_array()) inner.Bad("seconds", *seconds, "is not a list");
    if (seconds && seconds->is_array()) {
        if (seconds->size() > kMaxSeconds) {
            inner.Bad("seconds", *seconds, fmt::format("lists more than {} seconds", kMaxSeconds));
        } else {
            for (const auto &second : *seconds) {
                const auto s = inner.Whole("seconds", &second, 0, kMaxWhole);
                // The first bad entry stops the list; it has already left a problem, so the loss
                // is dropped below.
                if (!s) break;
                loss.seconds.push_back(*s);
            }
        }
    }
    for (const auto &problem : problems) fields.Problem("loss", problem);  // each says "left out"
    // Any inner problem drops the whole loss. Each inner reader leaves a problem whenever it
    // returns nothing, so the dereferences below are reached only when both values were read.
    if (!problems.empty()) return;
    loss.scans = *scans;
    loss.tolerance = *tolerance;
    record.loss = std::move(loss);
    record.lossRead = true;
}

void Ended(Fields &fields, RunRecord &record) {
    bool isNull = false;
    const json *value = fields.Get("ended", true, &isNull);
    // Null is read as "not ended": endedRead is set and `ended` stays empty.
    if (isNull) {
        record.endedRead = true;
        return;
    }
    const auto text = fields.Text("ended", value, kMaxText);
    if (!text) return;
    // A text that is not a known ending is still kept, so EndedBadly counts it as an early end.
    if (std::none_of(std::begin(kEndings), std::end(kEndings), [&](const char *e) { return *text == e; })) {
        fields.Bad("ended", *value, "is no way a run ends", "taken as an early end");
    }
    record.ended = *text;
    record.endedRead = true;
}

bool AllDataFiles(const std::vector<std::string> &args) {
    // This is true only when every argument's file name gives DataFileNumber a number of zero or
    // more.
    return std::all_of(args.begin(), args.end(),
                       [](const std::string &arg) { return DataFileNumber(fs::path(arg).filename().string()) >= 0; });
}

// The directory that holds every file given, empty when they lie in several.
fs::path CommonDirectory(const std::vector<std::string> &args) {
    const auto dirOf = [](const std::string &arg) {
        std::error_code error;
        return fs::absolute(arg, error).lexically_normal().parent_path();
    };
    const fs::path first = dirOf(args.front());
    for (const auto &arg : args) {
        if (dirOf(arg) != first) return {};
    }
    // The directory is returned as given, or "." when the first argument has no directory part;
    // args must not be empty.
    const fs::path given = fs::path(args.front()).parent_path();
    return given.empty() ? fs::path(".") : given;
}

std::string ReadText(const fs::path &path, std::string &why) {
    std::error_code error;
    const auto status = fs::status(path, error);
    // fs::status follows links, so a directory or a dangling link named TavoRun.json is refused
    // here.
    if (!fs::is_regular_file(status)) {
        why = "not a regular file";
        return {};
    }
    const uintmax_t size = fs::file_size(path, error);
    if (error) {
        why = error.message();
        return {};
    }
    if (size > kMaxRecordBytes) {
        why = fmt::format("{} bytes, too large to be a run record", size);
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error sets `why`, but the text is still returned; the caller parses it only when
    // `why` stays empty.
    if (!in.good() && !in.eof()) why = "cannot be read";
    return text;
}

}  // namespace

const std::string *RunRecord::Problem(const std::string &field) const {
    for (const auto &problem : problems) {
        // The colon must follow the name directly, so "rate_measured" does not match a
        // "rate_measured_tolerance: ..." line; the first match is returned.
        if (problem.compare(0, field.size() + 1, field + ":") == 0) return &problem;
    }
    return nullptr;
}

std::optional<RunRecord> ParseRunRecord(const std::string &text, std::string &why) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception &error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 7: ..."
        const std::string message = error.what();
        const size_t at = message.find("] ");
        why = "not JSON: " + Printable(at == std::string::npos ? message : message.substr(at + 2), 160);
        return std::nullopt;
    }
    if (!document.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    RunRecord record;
    Fields fields(document, record.problems);
    // Fields are read in a fixed order, which becomes the order of the lines in `problems`. The
    // divisor must be at least 1 and channels 1 to 64, and both measured values may be null.
    record.rateSet = fields.Real("rate_set", kRecordRateMin, kRecordRateMax);
    record.divisor = fields.Whole("divisor", 1);
    record.rateMeasured = fields.Real("rate_measured", kRecordRateMin, kRecordRateMax, true);
    record.rateMeasuredTolerance = fields.Real("rate_measured_tolerance", 0, kRecordRateMax, true);
    record.channels = fields.Whole("channels", 1, 64);
    if (const json *range = fields.Get("range_volts", false)) {
        // The number must equal one of kRanges exactly: 10 and 2.5 are taken, 3 is refused.
        if (range->is_number() && std::find(std::begin(kRanges), std::end(kRanges), range->get<double>()) != std::end(kRanges)) {
            record.rangeVolts = range->get<double>();
        } else {
            fields.Bad("range_volts", *range, "is not a range of the board (10, 5 or 2.5)");
        }
    }
    record.started = fields.Text("started", fields.Get("started", false), kMaxText);
    record.secondsAsked = fields.Whole("seconds_asked");
    record.files = Files(fields);
    record.scansSaved = fields.Whole("scans_saved");
    Loss(fields, record);
    Ended(fields, record);
    return record;
}

RecordState FindRunRecord(const std::vector<std::string> &args) {
    RecordState state;
    if (args.empty()) return state;
    std::error_code error;
    fs::path dir;
    // A single directory names the whole run. Otherwise every argument must be a data file in one
    // directory, or there is no record path and the state stays empty.
    if (args.size() == 1 && fs::is_directory(args.front(), error)) {
        dir = args.front();
        state.wholeRun = true;
    } else if (AllDataFiles(args)) {
        dir = CommonDirectory(args);
    }
    if (dir.empty()) return state;
    const fs::path path = dir / kRecordName;
    state.path = path.string();
    // symlink_status counts a dangling link as present, so such a link is reported as unreadable
    // rather than absent.
    if (!fs::exists(fs::symlink_status(path, error))) return state;
    std::string why;
    const std::string text = ReadText(path, why);
    if (why.empty()) state.read = ParseRunRecord(text, why);
    if (!state.read) state.unreadable = why;
    return state;
}

RecordComparison CompareRecord(const RunRecord &record, const Run &run, bool wholeRun) {
    RecordComparison result;
    auto &notes = result.disagreements;
    if (record.channels && *record.channels != kChannels) {
        notes.push_back(fmt::format("the record says {} channels; the files are read as scans of {}", *record.channels,
                                    kChannels));
    }
    uint64_t listedWords = 0;
    if (record.files) {
        const auto &listed = *record.files;
        std::set<std::string> read;
        size_t nextListed = 0;
        bool inOrder = true;
        // Each file read is looked up among the listed names; files not listed are named, and
        // their words are left out of the total.
        for (const auto &file : run.Files()) {
            read.insert(file.name);
            const auto at = std::find(listed.begin(), listed.end(), file.name);
            if (at == listed.end()) {
                notes.push_back(fmt::format("{}: read, but not one of the record's files (left from an earlier run?)",
                                            Printable(file.name)));
                continue;
            }
            listedWords += file.Words();
            // Positions must rise in reading order: a list of a, b, c read as a, c, b gives
            // positions 0, 2, 1, and 1 falls below the next expected position, 3.
            if (static_cast<size_t>(at - listed.begin()) < nextListed) inOrder = false;
            nextListed = static_cast<size_t>(at - listed.begin()) + 1;
        }
        if (!inOrder) notes.push_back("the record lists the files in another order than they are read");
        size_t unread = 0;
        for (const auto &name : listed) {
            if (read.count(name) != 0) continue;
            ++unread;
            // Listed files that were not read are named only when a directory was read; with files
            // named one by one, unread ones only make wholeRecord false.
            if (wholeRun) notes.push_back(fmt::format("{}: in the record, but not in the directory", Printable(name)));
        }
        result.wholeRecord = unread == 0;
    } else {
        // Without the list, a directory is taken as the whole run.
        result.wholeRecord = wholeRun;
        listedWords = run.Words();
    }
    // Saved scans are compared only when every listed file was read: 4096 words make 1024 scans,
    // and a trailing partial scan is dropped by the division.
    if (result.wholeRecord && record.scansSaved && *record.scansSaved != listedWords / kChannels) {
        notes.push_back(fmt::format("the record says {} scans saved; its files hold {}", *record.scansSaved,
                                    listedWords / kChannels));
    }
    return result;
}

std::string Printable(const std::string &text, size_t limit) {
    std::string out;
    for (char ch : text) {
        // The ellipsis is added only when a byte remains past the limit, so a text exactly `limit`
        // long comes back whole.
        if (out.size() == limit) return out + "...";
        // Every byte outside printable ASCII becomes '?', so each byte of a UTF-8 character shows
        // as its own '?'.
        out.push_back(ch >= 0x20 && ch < 0x7F ? ch : '?');
    }
    return out;
}

std::string Number(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e15) return fmt::format("{}", value);
    // Three decimals with trailing zeros cut: 1234.500 gives "1234.5" and 2.0004 gives "2". The
    // dot always present in "{:.3f}" stops the loop before any integer zeros, and -0.0001 rounds
    // to "-0", which is shown as "0".
    std::string text = fmt::format("{:.3f}", value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

std::string DescribeLoss(const RecordedLoss &loss) {
    std::string text = fmt::format("{} +- {} scans", Number(loss.scans), Number(loss.tolerance));
    if (loss.seconds.empty()) return text;
    // At most 20 seconds are named: 25 seconds give the first 20 and " and 5 more".
    const size_t shown = std::min(loss.seconds.size(), kSecondsListed);
    text += fmt::format(", in second{} {}", loss.seconds.size() == 1 ? "" : "s",
                        fmt::join(loss.seconds.begin(), loss.seconds.begin() + static_cast<std::ptrdiff_t>(shown), ", "));
    if (shown < loss.seconds.size()) text += fmt::format(" and {} more", loss.seconds.size() - shown);
    return text;
}

}  // namespace tavodata
