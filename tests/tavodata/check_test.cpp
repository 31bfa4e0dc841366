// tavodata check on runs made to order: an intact run is whole, and each
// kind of damage is found at its file, byte and scan.
#include <gtest/gtest.h>

#include "tavodata_support.h"

namespace {

using tdt::CountingWords;
using tdt::Tavodata;

constexpr uint64_t kScans = 3072;  // three seconds at 1024 scans a second

struct Damage {
    const char *name;
    void (*apply)(std::vector<uint32_t> &words);
    int status;
    std::vector<std::string> expected;  // lines (or parts of lines) of the report
};

void RemoveScan1000(std::vector<uint32_t> &w) { w.erase(w.begin() + 4000, w.begin() + 4004); }
void ClearFirstChanOfScan700(std::vector<uint32_t> &w) { w[2800] &= ~static_cast<uint32_t>(FIRST_CHAN); }
void FirstChanOnChannel2OfScan5(std::vector<uint32_t> &w) { w[22] |= FIRST_CHAN; }
void RepeatScan500(std::vector<uint32_t> &w) { w.insert(w.begin() + 2004, w.begin() + 2000, w.begin() + 2004); }
void DropFirstWord(std::vector<uint32_t> &w) { w.erase(w.begin()); }
void Intact(std::vector<uint32_t> &) {}

TEST(Check, FindsEachDamageAtItsPosition) {
    const Damage cases[] = {
        {"intact", Intact, 0, {"framing: whole", "counting: 0 gap(s), 0 scans missing; 0 repeat(s)", "the run is whole"}},
        {"one scan removed", RemoveScan1000, 1,
         {"counting: 1 gap(s), 1 scan missing",
          "  TavoData0000.txt, byte 16000 (scan 1000, 0.976562 s): gap of 1 scan (count 1001 follows 999)",
          "the run is NOT whole"}},
        {"FIRST_CHAN cleared", ClearFirstChanOfScan700, 1,
         {"framing: 1 fault(s), 1 scan out of frame",
          "  TavoData0000.txt, byte 11200 (scan 700, 0.683594 s): channel 0 of the scan has no FIRST_CHAN",
          "counting: 0 gap(s)"}},
        {"FIRST_CHAN on another channel", FirstChanOnChannel2OfScan5, 1,
         {"  TavoData0000.txt, byte 88 (scan 5, 0.004883 s): FIRST_CHAN on the word of channel 2"}},
        {"one scan repeated", RepeatScan500, 1,
         {"counting: 0 gap(s), 0 scans missing; 1 repeat(s), 1 scan repeated",
          "  TavoData0000.txt, byte 8016 (scan 501, 0.489258 s): 1 scan repeated (count 500 follows 500)"}},
        {"first word missing", DropFirstWord, 1,
         {"  TavoData0000.txt, byte 0 (scan 0, 0.000000 s): the stream does not start on a scan",
          // every scan is out of frame from there on: one fault, not thousands
          "framing: 2 fault(s), 3071 scans out of frame",
          "its first word has no FIRST_CHAN; 3071 scans out of frame from here\n",
          "counting: 0 gap(s)",
          "  TavoData0000.txt, byte 49136 (scan 3071, 2.999023 s): the run ends inside a scan (3 of 4 words)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tdt::ScratchDir dir;
        std::vector<uint32_t> words = CountingWords(kScans);
        c.apply(words);
        dir.Write(0, words);
        const auto r = Tavodata({"check", "--counting", dir.Dir(), "--rate", "1024"});
        EXPECT_EQ(r.status, c.status) << tdt::Shown(r);
        for (const auto &line : c.expected) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

TEST(Check, FindsAByteCutOffAtTheEnd) {
    tdt::ScratchDir dir;
    std::string bytes = tdt::Bytes(CountingWords(kScans));
    bytes.pop_back();
    dir.Write(0, bytes);
    const auto r = Tavodata({"check", dir.Dir()});
    EXPECT_EQ(r.status, 1) << tdt::Shown(r);
    EXPECT_NE(r.out.find("  TavoData0000.txt, byte 49148 (scan 3071): the file ends inside a word (3 bytes left over)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  TavoData0000.txt, byte 49136 (scan 3071): the run ends inside a scan (3 of 4 words)"),
              std::string::npos)
        << r.out;
}

// Positions count bytes within the file that holds the word and scans
// across the whole run.
TEST(Check, NamesTheFileOfAGapInALaterFile) {
    tdt::ScratchDir dir;
    dir.Write(0, CountingWords(2048));
    std::vector<uint32_t> second = CountingWords(1024, 2048);
    RemoveScan1000(second);  // count 3048
    dir.Write(1, second);
    dir.Write(2, std::vector<uint32_t>{});  // planned for the run, never written to
    const auto r = Tavodata({"check", dir.Dir(), "--counting"});
    EXPECT_EQ(r.status, 1) << tdt::Shown(r);
    EXPECT_NE(r.out.find("  TavoData0001.txt, byte 16000 (scan 3048): gap of 1 scan (count 3049 follows 3047)"),
              std::string::npos)
        << r.out;
}

TEST(Check, JudgesCountingOnlyWhenAskedAndFromTheRunsStart) {
    tdt::ScratchDir dir;
    dir.Write(0, CountingWords(kScans, 5));
    const auto plain = Tavodata({"check", dir.Dir()});
    EXPECT_EQ(plain.status, 0) << tdt::Shown(plain);
    const auto counting = Tavodata({"check", "--counting", dir.Dir()});
    EXPECT_EQ(counting.status, 1) << tdt::Shown(counting);
    EXPECT_NE(counting.out.find("byte 0 (scan 0): the run starts at count 5: 5 scans missing before it"),
              std::string::npos)
        << counting.out;
}

// A later file given on its own may start at any count, and the 48-bit
// count wraps to 0.
TEST(Check, CountsOnAcrossTheWrapOfTheScanCount) {
    tdt::ScratchDir dir;
    const std::string file = dir.Write(3, CountingWords(16, (uint64_t{1} << 48) - 8));
    const auto r = Tavodata({"check", "--counting", file});
    EXPECT_EQ(r.status, 0) << tdt::Shown(r);
}

}  // namespace
