// tavodata check: proves a run whole, or says where it is not.
//   framing   FIRST_CHAN on every fourth word from the first and on no other;
//             whole words in every file and no partial scan at the end
//   counting  (--counting) the simulated board's counting source: channel 0
//             holds the lowest twelve bits of the scan count since rate
//             generator A started, channel 1 the next twelve, and so on, so
//             each scan carries a 48-bit count that must go up by one
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <string>
#include <vector>

#include "commands.h"
#include "word_stream.h"

namespace tavodata {

namespace {

constexpr int kCountBits = 12 * kChannels;
constexpr uint64_t kCountMask = (uint64_t{1} << kCountBits) - 1;
constexpr size_t kListed = 50;  // faults of a kind listed one by one; the totals count them all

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
    Checker(const Run &run, const Scale &scale, bool counting) : run_(run), scale_(scale), counting_(counting) {}

    void Scan() {
        for (const auto &file : run_.Files()) {
            if (file.bytes % kWordBytes != 0) {
                ends_.push_back(Line(file.firstWord + file.Words(),
                                     fmt::format("the file ends inside a word ({} byte{} left over)",
                                                 file.bytes % kWordBytes, file.bytes % kWordBytes == 1 ? "" : "s")));
            }
        }
        WordStream words(run_);
        Chunk chunk;
        while (words.Next(chunk)) {
            const size_t whole = chunk.count - chunk.count % kChannels;
            if (InFrame(chunk, whole)) {
                CloseStretch();
                if (counting_) Counting(chunk.words, whole, chunk.first);
            } else {
                for (size_t i = 0; i < whole; i += kChannels) OneScan(chunk.words + i, chunk.first + i);
            }
            if (whole != chunk.count) {
                ends_.push_back(Line(chunk.first + whole, fmt::format("the run ends inside a scan ({} of {} words)",
                                                                      chunk.count - whole, kChannels)));
            }
        }
        CloseStretch();
    }

    bool Whole() const { return ends_.empty() && framing_.count == 0 && gaps_.count == 0 && repeats_.count == 0; }

    void Print(std::ostream &out) const {
        fmt::print(out, "files: {}, words: {}, scans: {}", run_.Files().size(), run_.Words(), run_.Scans());
        if (scale_.HasTime()) fmt::print(out, ", {:.6f} s at {} scans/s", scale_.Seconds(run_.Scans()), scale_.rate);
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
        }
        fmt::print(out, "{}\n", Whole() ? "the run is whole" : "the run is NOT whole");
    }

private:
    std::string Line(uint64_t word, const std::string &what) const {
        return fmt::format("  {}: {}", run_.Describe(word, scale_), what);
    }

    // FIRST_CHAN on channel 0 and on no other word, tested for a whole chunk
    // at once; scans are looked at one by one only in a chunk with a fault.
    static bool InFrame(const Chunk &chunk, size_t whole) {
        uint32_t fault = 0;
        for (size_t i = 0; i < whole; i += kChannels) {
            fault |= (chunk.words[i] ^ FIRST_CHAN) | chunk.words[i + 1] | chunk.words[i + 2] | chunk.words[i + 3];
        }
        return (fault & FIRST_CHAN) == 0;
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
    Checker checker(run, options.scale, check.counting);
    checker.Scan();
    checker.Print(out);
    return checker.Whole() ? kExitOk : kExitNotWhole;
}

}  // namespace tavodata
