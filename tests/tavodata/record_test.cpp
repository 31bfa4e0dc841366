// tavodata with the run record TavoRun.json beside the files: the rate and
// the range from it, info's display of it, check's comparison of the gaps
// with the recorded loss, and records that are wrong in every way a file
// can be.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavodata_support.h"

namespace {

using json = nlohmann::json;
using tdt::CountingWords;
using tdt::Tavodata;

// Also the default scans_saved of Record and the number of scans RunDir writes before cutting its
// gap, so an unchanged record agrees with its files.
constexpr uint64_t kScans = 3072;  // three seconds at the record's 1024 scans a second

// The record of a whole run of `scans` counting scans in TavoData0000.txt,
// measured at 1024 scans a second where 1000 were set.
json Record(uint64_t scans = kScans) {
    // rate_set and rate_measured differ so the output shows which one was used: the same 3072
    // scans last 3.000000 s at the measured 1024 but 3.072 s at the set 1000. A null loss stands
    // for no loss reported, and "complete" for a run that reached its end.
    return {{"rate_set", 1000.0},
            {"divisor", 24000},
            {"rate_measured", 1024.0},
            {"rate_measured_tolerance", 0.5},
            {"channels", 4},
            {"range_volts", 10},
            {"started", "2026-12-13T01:02:03Z"},
            {"seconds_asked", 3},
            {"files", json::array({"TavoData0000.txt"})},
            {"scans_saved", scans},
            {"loss", nullptr},
            {"ended", "complete"}};
}

// The record's text with `key` set to `raw`, JSON or not.
std::string With(const char *key, const std::string &raw) {
    // The key is first set to a placeholder string so that dump() writes it in its usual place
    // among the others.
    json record = Record();
    record[key] = "@@";
    std::string text = record.dump();
    // The quoted placeholder, four characters, is swapped for the raw text, which may be no valid
    // JSON at all (NaN, 1e400, very deep brackets). Only the first match is replaced, so no other
    // value of the record may hold the placeholder.
    return text.replace(text.find("\"@@\""), 4, raw);
}

// Used for a field left out entirely, as against one set to null.
std::string Without(const char *key) {
    json record = Record();
    record.erase(key);
    return record.dump();
}

// A run of counting scans in file 0 with `gap` scans left out at scan 1000,
// and `record` beside it.
struct RunDir {
    // Removed with the RunDir, taking the data file and the record with it.
    tdt::ScratchDir dir;
    explicit RunDir(const std::string &record, uint64_t gap = 0) {
        std::vector<uint32_t> words = CountingWords(kScans);
        // Each scan is four words, so word 4000 starts scan 1000 (byte 16000 of the file); erasing
        // 4 * gap words drops counts 1000 to 1000 + gap - 1 and leaves kScans - gap scans. With
        // gap 0 nothing is erased.
        words.erase(words.begin() + 4000, words.begin() + 4000 + static_cast<std::ptrdiff_t>(4 * gap));
        dir.Write(0, words);
        // The record is written byte for byte, malformed or not, so a test can hand in any text.
        dir.WriteText("TavoRun.json", record);
    }
    // A JSON record goes through its compact dump and then the same path as raw text.
    explicit RunDir(const json &record, uint64_t gap = 0) : RunDir(record.dump(), gap) {}
    // The record's path, as the program names it in its warnings and in info's output.
    std::string Record() const { return dir / "TavoRun.json"; }
};

// Each part is looked for anywhere in the text, in no particular order; a failure shows the
// missing part and the whole text.
void ExpectIn(const std::string &text, const std::vector<std::string> &parts) {
    for (const auto &part : parts) EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << text;
}

TEST(Record, GivesTheRateUnlessAnOptionDoes) {
    // Null measured fields and a set rate of 512 leave the set rate as the only one: 3072 / 512 =
    // 6 s.
    json unmeasured = Record();
    unmeasured["rate_measured"] = nullptr;
    unmeasured["rate_measured_tolerance"] = nullptr;
    unmeasured["rate_set"] = 512;
    const struct {
        const char *name;
        std::string record;
        std::vector<std::string> options;
        std::string duration;
    } cases[] = {
        {"measured", Record().dump(), {}, "duration: 3.000000 s at 1024 scans/s (measured, from TavoRun.json)\n"},
        {"nothing measured", unmeasured.dump(), {},
         "duration: 6.000000 s at 512 scans/s (set, from TavoRun.json; no rate was measured)\n"},
        {"--rate wins", Record().dump(), {"--rate", "2048"}, "duration: 1.500000 s at 2048 scans/s (given with --rate)\n"},
        {"--no-record", Record().dump(), {"--no-record"}, "duration: unknown (give the scan rate with --rate)\n"},
        {"measured rate unusable", With("rate_measured", "-1024"), {},
         "duration: 3.072000 s at 1000 scans/s (set, from TavoRun.json; its measured rate is unusable)\n"},
    };
    // Each case gets a fresh directory, with its options after it. --rate 2048 gives 3072 / 2048 =
    // 1.5 s; a measured rate of -1024 is dropped and the set 1000 gives 3.072 s.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunDir run(c.record);
        std::vector<std::string> args = {"info", run.dir.Dir()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = Tavodata(args);
        EXPECT_EQ(r.status, 0) << tdt::Shown(r);
        ExpectIn(r.out, {c.duration});
    }
}

// The record's rate is the rate everywhere: positions in check, times in an
// export, the span of --from and --to, the plot.
TEST(Record, ItsRateTimesEveryCommand) {
    // One scan cut out at scan 1000 and a record of kScans - 1 scans saved, so the totals agree
    // and only the gap is reported: 3071 / 1024 = 2.999023 s, the gap at 1000 / 1024 = 0.976562 s
    // and byte 1000 * 16 = 16000.
    RunDir run(Record(kScans - 1), 1);
    const auto check = Tavodata({"check", "--counting", run.dir.Dir()});
    ExpectIn(check.out, {"2.999023 s at 1024 scans/s (measured, from TavoRun.json)",
                         "  TavoData0000.txt, byte 16000 (scan 1000, 0.976562 s): gap of 1 scan"});

    // No --rate: --to 0.0025 at the record's 1024 scans/s keeps scans at 0, 0.0009766 and
    // 0.0019531 and stops before 0.0029297; channel 0 carries the counts 0, 1, 2.
    const auto csv = Tavodata({"export", run.dir.Dir(), "--csv", run.dir / "run.csv", "--channels", "0", "--to", "0.0025"});
    ASSERT_EQ(csv.status, 0) << tdt::Shown(csv);
    EXPECT_EQ(tdt::ReadFile(run.dir / "run.csv"), "time,ch0\n0,0\n0.0009766,1\n0.0019531,2\n");
    ExpectIn(csv.out, {"3 scans, channels 0, time at 1024 scans/s (measured, from TavoRun.json)"});

    const auto plot = Tavodata({"plot", run.dir.Dir(), "--out", run.dir / "run.svg"});
    ASSERT_EQ(plot.status, 0) << tdt::Shown(plot);
    ExpectIn(plot.out, {"time at 1024 scans/s (measured, from TavoRun.json)"});
    // The rate shows on the SVG's time axis as well as in the text output.
    ExpectIn(tdt::ReadFile(run.dir / "run.svg"), {">time (s)<", ", 1024 scans/s<"});
}

TEST(Record, GivesTheRangeUnlessAnOptionDoes) {
    json record = Record();
    // ch1 of a counting scan holds bits 12 and up of the count, so for counts below 4096 its code
    // is 0, which reads as -range: -2.5 V from the record, -10 V under --range 10.
    record["range_volts"] = 2.5;
    RunDir run(record);
    const auto fromRecord = Tavodata({"info", run.dir.Dir()});
    ExpectIn(fromRecord.out, {"range: +-2.5 V (from TavoRun.json)\n",
                              "ch1          0     0      0.00  2048.00   -2.5000   -2.5000   -2.5000    2.5000\n"});
    const auto option = Tavodata({"info", run.dir.Dir(), "--range", "10"});
    ExpectIn(option.out, {"range: +-10 V (given with --range)\n", "ch1          0     0      0.00  2048.00  -10.0000"});
    // --to 0.0005 keeps only scan 0, whose four codes are all 0, each printed as -2.5.
    const auto volts = Tavodata({"export", run.dir.Dir(), "--volts", "--csv", run.dir / "v.csv", "--to", "0.0005"});
    ExpectIn(volts.out, {"volts at +-2.5 V (from TavoRun.json)"});
    EXPECT_EQ(tdt::ReadFile(run.dir / "v.csv"), "time,ch0,ch1,ch2,ch3\n0,-2.5,-2.5,-2.5,-2.5\n");
}

TEST(Record, InfoShowsTheRecord) {
    json record = Record();
    // A loss and an early ending of a known kind; info still exits 0 and writes nothing to stderr,
    // since it only shows the record.
    record["loss"] = {{"scans", 12}, {"tolerance", 3}, {"seconds", {1, 2}}};
    record["ended"] = "interrupt timeout";
    RunDir run(record);
    const auto r = Tavodata({"info", run.dir.Dir()});
    EXPECT_EQ(r.status, 0) << tdt::Shown(r);
    EXPECT_EQ(r.err, "");
    ExpectIn(r.out, {"record: " + run.Record() + "\n"
                     "  rate set:      1000 scans/s (divisor 24000)\n"
                     "  rate measured: 1024 +- 0.5 scans/s\n"
                     "  started:       2026-12-13T01:02:03Z\n"
                     "  seconds asked: 3\n"
                     "  ended:         interrupt timeout: the run stopped before its end\n"
                     "  loss:          12 +- 3 scans, in seconds 1, 2\n"
                     "  scans saved:   3072\n"
                     "  files:         1\n"
                     "  the record agrees with the files\n"});

    // Without a record beside the files, info names the path it looked for.
    tdt::ScratchDir bare;
    bare.Write(0, CountingWords(16));
    ExpectIn(Tavodata({"info", bare.Dir()}).out, {"record: none (" + (bare / "TavoRun.json") + " is not there)\n"});
}

TEST(Record, InfoAndCheckNameEachDisagreementWithTheFiles) {
    const struct {
        const char *name;
        // A change may edit the record, the directory or both; the case's files are written first
        // with the unchanged record, which the changed one then overwrites.
        void (*change)(json &record, const tdt::ScratchDir &dir);
        std::string note;
    } cases[] = {
        {"a file left from an earlier run",
         [](json &, const tdt::ScratchDir &dir) { dir.Write(1, CountingWords(100, kScans)); },
         "    TavoData0001.txt: read, but not one of the record's files (left from an earlier run?)\n"},
        {"a recorded file missing",
         [](json &record, const tdt::ScratchDir &) { record["files"].push_back("TavoData0001.txt"); },
         "    TavoData0001.txt: in the record, but not in the directory\n"},
        {"scans saved", [](json &record, const tdt::ScratchDir &) { record["scans_saved"] = 4000; },
         "    the record says 4000 scans saved; its files hold 3072\n"},
        {"channels", [](json &record, const tdt::ScratchDir &) { record["channels"] = 8; },
         "    the record says 8 channels; the files are read as scans of 4\n"},
    };
    // The extra file of the first case continues the count from kScans, so no gap arises and the
    // files stay whole; each failing check comes from the record alone.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunDir run(Record());
        json record = Record();
        c.change(record, run.dir);
        run.dir.WriteText("TavoRun.json", record.dump());
        const auto info = Tavodata({"info", run.dir.Dir()});
        EXPECT_EQ(info.status, 0) << tdt::Shown(info);
        ExpectIn(info.out, {"  the record DISAGREES with the files:\n" + c.note});
        // The files are whole by themselves; the run is not what was recorded.
        const auto check = Tavodata({"check", "--counting", run.dir.Dir()});
        // check turns a disagreement into status 1, while info, which only reports, keeps 0.
        EXPECT_EQ(check.status, 1) << tdt::Shown(check);
        ExpectIn(check.out, {c.note, "the files are whole, but their run record DISAGREES with them\n"});
    }
}

TEST(Record, CheckHoldsTheGapsAgainstTheRecordedLoss) {
    // One null json stands both for no loss recorded and, as ended, for no ending recorded.
    const json none = nullptr;
    const struct {
        const char *name;
        uint64_t gap;
        json loss;
        json ended;
        // Without --counting the output reports only the recorded loss, as the two cases that
        // leave it out show.
        bool counting;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"whole, none recorded", 0, none, "complete", true, 0,
         {"  ended: complete\n  loss: none recorded, none found\nthe run is whole\n"}},
        // The worst case: data lost and the program said nothing.
        {"gaps, none recorded", 5, none, "complete", true, 1,
         {"  LOSS NOT REPORTED: the program reported no loss although 5 scans are missing\n", "the run is NOT whole\n"}},
        {"gaps agreeing", 5, {{"scans", 6}, {"tolerance", 2}, {"seconds", json::array({0})}}, "complete", true, 1,
         {"  loss: 6 +- 2 scans, in second 0 recorded; the 5 scans missing in the gaps agree with it\n"}},
        {"gaps at the edge of the tolerance", 1, {{"scans", 3}, {"tolerance", 2}, {"seconds", json::array({0})}}, "complete", true, 1,
         {"the 1 scan missing in the gaps agree with it"}},
        {"gaps disagreeing", 5, {{"scans", 20}, {"tolerance", 2}, {"seconds", json::array({0})}}, "complete", true, 1,
         {"  loss: 20 +- 2 scans, in second 0 recorded; the 5 scans missing in the gaps do NOT agree with it "
          "(15 scans fewer than recorded, beyond its tolerance)\n"}},
        {"a loss where there was none", 0, {{"scans", 5.5}, {"tolerance", 1.25}, {"seconds", json::array({2})}}, "complete", true, 1,
         {"  loss: 5.5 +- 1.25 scans, in second 2 recorded, yet no scan is missing: a loss reported where there was none\n",
          "the files are whole, but their run record DISAGREES with them\n"}},
        {"a loss, not counted", 0, {{"scans", 5}, {"tolerance", 1}, {"seconds", json::array({2})}}, "complete", false, 1,
         {"  loss: 5 +- 1 scans, in second 2 recorded: the run is not whole", "the run is NOT whole\n"}},
        {"none, not counted", 0, none, "complete", false, 0, {"  loss: none recorded\nthe run is whole\n"}},
        {"a write error", 0, none, "write error", true, 1,
         {"  ENDED EARLY: write error: the run stopped before its end\n", "the run is NOT whole\n"}},
        {"never ended", 0, none, none, true, 1,
         {"  ENDED EARLY: not recorded: the run was still going, or the program ended without closing the record\n"}},
    };
    // Each case writes kScans - gap scans and a record saying so, so only loss and ended vary. The
    // tolerance is inclusive: 3 +- 2 recorded against 1 missing differs by 2 and agrees; 20 +- 2
    // against 5 is 15 short and does not. Any gap, agreeing or not, gives status 1, as does a
    // recorded loss when nothing is counted.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        json record = Record(kScans - c.gap);
        record["loss"] = c.loss;
        record["ended"] = c.ended;
        RunDir run(record, c.gap);
        std::vector<std::string> args = {"check", run.dir.Dir()};
        if (c.counting) args.push_back("--counting");
        const auto r = Tavodata(args);
        EXPECT_EQ(r.status, c.status) << tdt::Shown(r);
        EXPECT_EQ(r.err, "");
        ExpectIn(r.out, c.lines);
    }
}

// Files given by name find the record in their directory; the totals of a
// record are held against the files only when all of its files are given.
TEST(Record, FilesGivenByNameUseTheRecordOfTheirDirectory) {
    tdt::ScratchDir dir;
    // Counts 0 to 2047 in file 0 and 2048 to 3071 in file 1: together the record's 3072 scans with
    // no gap.
    const std::string first = dir.Write(0, CountingWords(2048));
    const std::string second = dir.Write(1, CountingWords(1024, 2048));
    json record = Record();
    record["files"] = {"TavoData0000.txt", "TavoData0001.txt"};
    record["loss"] = {{"scans", 5}, {"tolerance", 1}, {"seconds", json::array({2})}};
    dir.WriteText("TavoRun.json", record.dump());

    // Only file 1 given: the rate still comes from the record beside it, but its scans_saved is
    // not held against the 1024 scans read.
    const auto some = Tavodata({"info", second});
    ExpectIn(some.out, {"at 1024 scans/s (measured, from TavoRun.json)",
                        "  the record agrees with the files read (only some of its files were given)\n"});
    // check still exits 1 here, naming the recorded loss as one for the whole run.
    const auto someChecked = Tavodata({"check", second, "--counting"});
    EXPECT_EQ(someChecked.status, 1) << tdt::Shown(someChecked);
    ExpectIn(someChecked.out, {"  loss: 5 +- 1 scans, in second 2 recorded for the whole run (give all its files"});
    // Both files given, in reverse order: no gap is found, so the recorded 5 scans become a loss
    // reported where there was none.
    const auto all = Tavodata({"check", second, first, "--counting"});
    ExpectIn(all.out, {"yet no scan is missing: a loss reported where there was none"});

    // Other names are no run of entry C: no record.
    const std::string other = dir / "copy.bin";
    // A copy under a name outside the data files' pattern gets no record lookup: the word record
    // is absent from the output and the duration is unknown.
    tdt::fs::copy_file(first, other);
    const auto plain = Tavodata({"info", other});
    EXPECT_EQ(plain.out.find("record"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("duration: unknown"), std::string::npos) << plain.out;
}

// However wrong the record, the command runs on the files: what cannot be
// used is named on stderr and left out; nothing is trusted as a size.
TEST(Record, AMalformedRecordIsAWarningAndTheRunIsReadWithoutIt) {
    // 100,000 nested brackets, used both as the whole record and as one field's value.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char *name;
        std::string text;
        std::string warning;   // on stderr
        std::string shown;     // in info's output
        // Only the unknown ending makes check exit 1; every other fault leaves the record's
        // unusable parts out and the counting run whole.
        int checkStatus = 0;
    } cases[] = {
        {"not JSON", "rate 1024", ": not read, not JSON: ", "duration: unknown"},
        {"empty", "", ": not read, not JSON: ", "duration: unknown"},
        {"cut short", Record().dump().substr(0, 90), ": not read, not JSON: ", "duration: unknown"},
        {"a list", "[1024]", ": not read, not a JSON object; the run is read without it\n", "duration: unknown"},
        {"deeply nested", deep, ": not read, not a JSON object", "duration: unknown"},
        {"a deeply nested field", With("rate_measured", deep), "rate_measured: a list is not a number",
         "at 1000 scans/s (set"},
        {"NaN", With("rate_measured", "NaN"), ": not read, not JSON: ", "duration: unknown"},
        {"a number beyond double", With("rate_measured", "1e400"), ": not read, not JSON: ", "duration: unknown"},
        {"a negative rate", With("rate_measured", "-1024"),
         ": rate_measured: -1024 is out of bounds (0.001 to 100000000); left out\n",
         "at 1000 scans/s (set, from TavoRun.json; its measured rate is unusable)"},
        {"a rate of 0", With("rate_measured", "0"), "rate_measured: 0 is out of bounds", "at 1000 scans/s (set"},
        {"a huge rate", With("rate_measured", "1e300"), "rate_measured: 1e+300 is out of bounds", "at 1000 scans/s (set"},
        {"a rate as text", With("rate_measured", "\"fast\""), "rate_measured: \"fast\" is not a number",
         "  rate measured: not usable (rate_measured: \"fast\" is not a number)\n"},
        {"a rate set of the wrong kind", With("rate_set", "{}"), "rate_set: an object is not a number", "duration: 3.000000 s at 1024"},
        {"a count past 64 bits", With("scans_saved", "18446744073709551616"), "scans_saved: 1.8446744073709552e+19 is out of bounds",
         "  scans saved:   not usable"},
        {"a count of 2^64 - 1", With("scans_saved", "18446744073709551615"), "scans_saved: 18446744073709551615 is out of bounds",
         "  scans saved:   not usable"},
        {"a negative count", With("scans_saved", "-1"), "scans_saved: -1 is out of bounds", "  scans saved:   not usable"},
        {"a fraction of a scan", With("scans_saved", "3071.5"), "scans_saved: 3071.5 is not a whole number",
         "  scans saved:   not usable"},
        {"files not a list", With("files", "\"TavoData0000.txt\""), "files: \"TavoData0000.txt\" is not a list",
         "  files:         not usable"},
        {"files of numbers", With("files", "[0, [1]]"), "files: 0 is not a file name", "  files:         not usable"},
        {"a loss of the wrong kind", With("loss", "\"lots\""), "loss: \"lots\" is neither null nor",
         "  loss:          not usable"},
        {"a negative loss", With("loss", R"({"scans": -5, "tolerance": 1, "seconds": []})"),
         "loss: scans: -5 is out of bounds", "  loss:          not usable"},
        {"a loss without its tolerance", With("loss", R"({"scans": 5, "seconds": [1]})"), "loss: tolerance: missing",
         "  loss:          not usable"},
        {"a loss in second -1", With("loss", R"({"scans": 5, "tolerance": 1, "seconds": [-1]})"),
         "loss: seconds: -1 is out of bounds", "  loss:          not usable"},
        {"an ending unheard of", With("ended", "\"exploded\""), "ended: \"exploded\" is no way a run ends; taken as an early end\n",
         "  ended:         exploded: the run stopped before its end\n", 1},
        {"an ending not a text", With("ended", "42"), "ended: 42 is not a text", "  ended:         not usable"},
        {"a range the board has not", With("range_volts", "7"), "range_volts: 7 is not a range of the board",
         "range: +-10 V (entry C's range"},
        {"escape sequences", With("started", "\"\\u001b[2J\\u0007\""), "", "  started:       ?[2J?\n"},
        {"a started too long", With("started", "\"" + std::string(1000, '9') + "\""), "started: \"9999",
         "  started:       not usable"},
        {"no field at all", "{}", ": rate_set: missing\n", "duration: unknown"},
        {"no loss field", Without("loss"), ": loss: missing\n", "  loss:          not usable (loss: missing)\n"},
        {"too large", "{\"x\": \"" + std::string(2 << 20, 'x') + "\"}", "bytes, too large to be a run record",
         "duration: unknown"},
    };
    // Per case: info exits 0, warns on stderr after the program name and the record's path, and
    // shows what it fell back to. NaN and 1e400 fail as JSON; 2^64 and 2^64 - 1 both parse but are
    // out of bounds; 2 << 20 is 2,097,152 characters of x.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunDir run(c.text);
        const auto info = Tavodata({"info", run.dir.Dir()});
        EXPECT_EQ(info.status, 0) << tdt::Shown(info);
        // An empty warning means none is checked; the escape-sequence case checks none, its
        // control characters shown as ? in info's output.
        if (!c.warning.empty()) ExpectIn(info.err, {"tavodata: " + run.Record(), c.warning});
        ExpectIn(info.out, {c.shown});
        const auto check = Tavodata({"check", "--counting", run.dir.Dir()});
        EXPECT_EQ(check.status, c.checkStatus) << tdt::Shown(check);
    }

    RunDir folder(Record());
    // The record's name is made a directory: it is not read, yet check still finds the counting
    // run whole and exits 0.
    tdt::fs::remove(folder.Record());
    tdt::fs::create_directory(folder.Record());
    const auto r = Tavodata({"check", "--counting", folder.dir.Dir()});
    EXPECT_EQ(r.status, 0) << tdt::Shown(r);
    ExpectIn(r.err, {folder.Record() + ": not read, not a regular file; the run is read without it\n"});
    ExpectIn(r.out, {"record: " + folder.Record() + " not read, not a regular file\n", "the run is whole\n"});
}

}  // namespace
