// tavodata check: proves a run whole, or says where it is not.
//   framing   FIRST_CHAN on every fourth word from the first and on no other;
//             whole words in every file and no partial scan at the end
//   counting  (--counting) the simulated board's counting source: channel 0
//             holds the lowest twelve bits of the scan count since rate
//             generator A started, channel 1 the next twelve, and so on, so
//             each scan carries a 48-bit count that must go up by one
//   record    the run record TavoRun.json, when there is one: how the run
//             ended, its loss held against the scans missing in the gaps
//             (with --counting), and its files and scans against those read
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "record_report.h"
#include "scan_vector.h"
#include "word_stream.h"

namespace tavodata {

namespace {

constexpr int kCountBits = 12 * kChannels;
constexpr uint64_t kCountMask = (uint64_t{1} << kCountBits) - 1;
constexpr size_t kListed = 50;       // faults of a kind listed one by one; the totals count them all
constexpr size_t kBlockScans = 256;  // scans proved at once on the fast path
constexpr size_t kLineWords = 16;     // a cache line
constexpr size_t kAheadWords = 2048;  // 8 KiB

uint64_t ScanCount(const uint32_t *scan) {
    uint64_t count = 0;
    for (int c = 0; c < kChannels; ++c) count |= uint64_t{Code(scan[c])} << (12 * c);
    return count;
}

std::string Scans(uint64_t n) { return fmt::format("{} scan{}", n, n == 1 ? "" : "s"); }

// Faults of one kind: the first ones with their positions, and how many.
struct FaultList {
    std::vector<std::string> listed;
    uint64_t count = 0;
    void Add(const Run &run, const Scale &scale, uint64_t word, const std::string &what) {
        if (count++ < kListed) listed.push_back(fmt::format("  {}: {}", run.Describe(word, scale), what));
    }
    void Print(std::ostream &out) const {
        for (const auto &line : listed) fmt::print(out, "{}\n", line);
        if (count > listed.size()) fmt::print(out, "  ... and {} more\n", count - listed.size());
    }
};

class Checker {
public:
    Checker(const Run &run, const RunOptions &options, bool counting)
        : run_(run), scale_(options.scale), rate_(RateText(options)), counting_(counting) {}

    void Scan() {
        for (const auto &file : run_.Files()) {
            if (file.bytes % kWordBytes != 0) {
                ends_.push_back(Line(file.firstWord + file.Words(),
                                     fmt::format("the file ends inside a word ({} byte{} left over)",
                                                 file.bytes % kWordBytes, file.bytes % kWordBytes == 1 ? "" : "s")));
            }
        }
        WordStream stream(run_);
        Chunk chunk;
        while (stream.Next(chunk)) {
            const size_t whole = chunk.count - chunk.count % kChannels;
            for (size_t i = 0; i < whole; i += kBlockScans * kChannels) {
                const size_t words = std::min(whole - i, kBlockScans * kChannels);
                if (!FastBlock(chunk.words + i, words)) {
                    for (size_t j = 0; j < words; j += kChannels) OneScan(chunk.words + i + j, chunk.first + i + j);
                }
            }
            if (whole != chunk.count) {
                ends_.push_back(Line(chunk.first + whole, fmt::format("the run ends inside a scan ({} of {} words)",
                                                                      chunk.count - whole, kChannels)));
            }
        }
        CloseStretch();
    }

    bool Whole() const { return ends_.empty() && framing_.count == 0 && gaps_.count == 0 && repeats_.count == 0; }
    // Scans missing in the gaps of the count; known with --counting only.
    std::optional<uint64_t> Missing() const { return counting_ ? std::optional<uint64_t>(missing_) : std::nullopt; }

    void Print(std::ostream &out) const {
        fmt::print(out, "files: {}, words: {}, scans: {}", run_.Files().size(), run_.Words(), run_.Scans());
        if (scale_.HasTime()) fmt::print(out, ", {:.6f} s at {}", scale_.Seconds(run_.Scans()), rate_);
        if (framing_.count == 0 && ends_.empty()) {
            fmt::print(out, "\nframing: whole\n");
        } else {
            fmt::print(out, "\nframing: {} fault(s), {} out of frame\n", framing_.count + ends_.size(),
                       Scans(outOfFrame_));
        }
        framing_.Print(out);
        for (const auto &line : ends_) fmt::print(out, "{}\n", line);
        if (counting_) {
            fmt::print(out, "counting: {} gap(s), {} missing; {} repeat(s), {} repeated\n", gaps_.count,
                       Scans(missing_), repeats_.count, Scans(repeated_));
            gaps_.Print(out);
            repeats_.Print(out);
            // Judged scan by scan, other data breaks the count nearly everywhere.
            if (gaps_.count + repeats_.count > run_.Scans() / 2) {
                fmt::print(out, "  (most scans break the count: was this run made with the counting source, "
                                "KORVANE_SIM_PRESET=counting?)\n");
            }
        }
    }

private:
    std::string Line(uint64_t word, const std::string &what) const {
        return fmt::format("  {}: {}", run_.Describe(word, scale_), what);
    }

    // Proves a block of scans whole the fast way, with all four channels at
    // once: every scan in frame and, when counting, each count one more than
    // the one before. Only a block that fails this (a fault, or a carry out
    // of channel 0 once in 4096 scans) goes through OneScan, one scan at a
    // time. Nothing is recorded unless it succeeds.
    bool FastBlock(const uint32_t *words, size_t count) {
        ScanVector fault = Splat(0);
        for (size_t i = 0; i < count; i += kChannels) {
            // Fetched ahead: a mapped file's pages lie anywhere in memory, and
            // the processor's own prefetch stops at each page's end.
            if (i % kLineWords == 0) __builtin_prefetch(words + i + kAheadWords);
            fault |= FramingFault(LoadScan(words + i));
        }
        if (Any(fault)) return false;
        if (counting_) {
            if (started_ && ScanCount(words) != expected_) return false;
            // Channel 0 goes up by one (modulo 4096) and the others stay.
            const ScanVector step = {1, 0, 0, 0};
            const ScanVector codes = Splat(static_cast<int32_t>(IN_SAMPLE_MASK));
            ScanVector previous = LoadScan(words), wrong = Splat(0);
            for (size_t i = kChannels; i < count; i += kChannels) {
                const ScanVector scan = LoadScan(words + i);
                wrong |= ((scan - previous) & codes) ^ step;
                previous = scan;
            }
            if (Any(wrong)) return false;
            if (!started_) {
                if (ScanCount(words) != expected_) return false;
                started_ = true;
            }
            expected_ = (ScanCount(words + count - kChannels) + 1) & kCountMask;
        }
        CloseStretch();
        return true;
    }

    void OneScan(const uint32_t *scan, uint64_t word) {
        int wrong = -1;  // the first word out of place
        for (int c = 0; c < kChannels && wrong < 0; ++c) {
            if (IsFirst(scan[c]) != (c == 0)) wrong = c;
        }
        if (wrong < 0) {
            CloseStretch();
            if (counting_) Counting(scan, kChannels, word);
            return;
        }
        // Scans out of frame are not counted: their count is taken as the
        // expected one, so a damaged marker does not also show as a gap.
        expected_ = (expected_ + 1) & kCountMask;
        ++outOfFrame_;
        if (stretchScans_++ != 0) return;
        stretchStart_ = word + static_cast<uint64_t>(wrong);
        stretchWhat_ = stretchStart_ == 0 ? std::string("the stream does not start on a scan: its first word has no FIRST_CHAN")
                       : wrong == 0       ? std::string("channel 0 of the scan has no FIRST_CHAN")
                                          : fmt::format("FIRST_CHAN on the word of channel {}", wrong);
    }

    // Consecutive scans out of frame are one fault: a lost word shifts every
    // scan after it, and one line says so.
    void CloseStretch() {
        if (stretchScans_ == 0) return;
        framing_.Add(run_, scale_, stretchStart_,
                     stretchScans_ == 1 ? stretchWhat_
                                        : fmt::format("{}; {} out of frame from here", stretchWhat_, Scans(stretchScans_)));
        stretchScans_ = 0;
    }

    void Counting(const uint32_t *words, size_t count, uint64_t first) {
        for (size_t i = 0; i < count; i += kChannels) {
            const uint64_t scanCount = ScanCount(words + i);
            if (scanCount != expected_) Discontinuity(first + i, scanCount);
            expected_ = (scanCount + 1) & kCountMask;
            started_ = true;
        }
    }

    // The count is not the one after the last: scans are missing (it went up
    // by more than one) or repeated (it went back). Counts are modulo 2^48.
    void Discontinuity(uint64_t word, uint64_t count) {
        if (!started_) {
            started_ = true;
            // A run begins at count 0; a file given on its own begins anywhere.
            if (DataFileNumber(run_.Files().front().name) > 0 || word != 0) return;
            missing_ += count;
            gaps_.Add(run_, scale_, word, fmt::format("the run starts at count {}: {} missing before it", count, Scans(count)));
            return;
        }
        const uint64_t last = (expected_ - 1) & kCountMask;
        const uint64_t ahead = (count - expected_) & kCountMask;
        if (ahead < (kCountMask >> 1)) {
            missing_ += ahead;
            gaps_.Add(run_, scale_, word, fmt::format("gap of {} (count {} follows {})", Scans(ahead), count, last));
        } else {
            const uint64_t back = (last - count) & kCountMask;
            repeated_ += back + 1;
            repeats_.Add(run_, scale_, word,
                         fmt::format("{} repeated (count {} follows {})", Scans(back + 1), count, last));
        }
    }

    const tavodata::Run &run_;
    Scale scale_;
    std::string rate_;
    bool counting_;
    FaultList framing_, gaps_, repeats_;
    std::vector<std::string> ends_;  // files and a run that end inside a word or scan: always listed
    uint64_t outOfFrame_ = 0;
    uint64_t stretchScans_ = 0, stretchStart_ = 0;
    std::string stretchWhat_;
    uint64_t expected_ = 0;
    bool started_ = false;
    uint64_t missing_ = 0, repeated_ = 0;
};

}  // namespace

int RunCheck(const RunOptions &options, const CheckOptions &check, std::ostream &out) {
    const tavodata::Run run = Run::Open(options.run);
    Checker checker(run, options, check.counting);
    checker.Scan();
    checker.Print(out);
    const RecordVerdict record = CheckRecord(out, options.record, run, checker.Missing());
    if (!checker.Whole() || record.saysNotWhole) {
        fmt::print(out, "the run is NOT whole\n");
    } else if (record.disagrees) {
        fmt::print(out, "the files are whole, but their run record DISAGREES with them\n");
    } else {
        fmt::print(out, "the run is whole\n");
        return kExitOk;
    }
    return kExitNotWhole;
}

}  // namespace tavodata
