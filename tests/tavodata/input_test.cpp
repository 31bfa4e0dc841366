// How a run is given and what tavodata says about input it cannot read:
// every such message names the file and the position, and the exit status
// is 2.
#include <gtest/gtest.h>

#include "tavodata_support.h"

namespace {

using tdt::CountingWords;
using tdt::Tavodata;

// File 1 carries the count on from 1024, so the run's 2048 scans form one unbroken count.
// --counting would report a gap if the files were joined in any other order.
TEST(Input, ReadsTheFilesOfARunInNumberOrderAsOneStream) {
    tdt::ScratchDir dir;
    dir.Write(0, CountingWords(1024));
    dir.Write(1, CountingWords(1024, 1024));
    // The empty file still counts in "files: 3" but adds no words. Its presence must not break the
    // count between the files before it.
    dir.Write(2, std::vector<uint32_t>{});  // created for the run, never written to
    // This file does not match the TavoData naming, so it must be ignored, not read as data or
    // reported as a gap.
    std::ofstream(dir / "notes.txt") << "not a data file";
    // The directory, the files in any order, and options before or after.
    const std::vector<std::vector<std::string>> forms = {
        {"check", "--counting", dir.Dir()},
        {"check", dir.Dir(), "--counting"},
        {"check", "--counting", dir / "TavoData0002.txt", dir / "TavoData0000.txt", dir / "TavoData0001.txt"},
    };
    // Each form must give the same totals: 2 files × 1024 scans × 4 words = 8192 words.
    for (const auto &args : forms) {
        const auto r = Tavodata(args);
        EXPECT_EQ(r.status, 0) << tdt::Shown(r);
        EXPECT_NE(r.out.find("files: 3, words: 8192, scans: 2048"), std::string::npos) << r.out;
    }
}

// Every case here must exit with status 2, put its message on stderr rather than stdout, and leave
// no out.csv behind.
TEST(Input, RefusesWhatItCannotReadAndSaysWhere) {
    struct Case {
        const char *name;
        void (*make)(const tdt::ScratchDir &dir);
        std::vector<std::string> args;  // "@" stands for the directory
        std::string message;
    };
    // 3072 scans at --rate 1024 last 3 s. The "past the end" case relies on this when it asks for
    // scans from 5 s.
    const auto counting = [](const tdt::ScratchDir &dir) { dir.Write(0, CountingWords(3072)); };
    const Case cases[] = {
        {"a missing file", counting, {"info", "@/TavoData0000.txt", "@/TavoData0001.txt"}, "TavoData0001.txt: no such file"},
        {"a gap in the numbering",
         [](const tdt::ScratchDir &dir) {
             // Numbers 0, 1 and 3 are present and 2 is absent, so the message has to name both
             // neighbours of the hole.
             for (int n : {0, 1, 3}) dir.Write(n, CountingWords(16));
         },
         {"check", "@"},
         "TavoData0002.txt: missing; the run jumps from TavoData0001.txt to TavoData0003.txt"},
        {"a run without its first file", [](const tdt::ScratchDir &dir) { dir.Write(1, CountingWords(16)); },
         {"info", "@"}, "TavoData0000.txt: missing; the run's first file is TavoData0001.txt"},
        {"a directory without data files", [](const tdt::ScratchDir &) {}, {"info", "@"}, "no data files"},
        {"a size that is not a multiple of 4",
         [](const tdt::ScratchDir &dir) {
             dir.Write(0, CountingWords(1024));
             // 16 scans are 64 words, or 256 bytes. The extra "xy" makes the file 258 bytes, and
             // the partial word starts at byte 256.
             dir.Write(1, tdt::Bytes(CountingWords(16, 1024)) + "xy");
         },
         {"info", "@"},
         "TavoData0001.txt, byte 256: the file ends inside a word (258 bytes is not a multiple of 4)"},
        {"a stream that does not start on a scan",
         [](const tdt::ScratchDir &dir) {
             auto words = CountingWords(1024);
             // Removing three words makes the stream begin on channel 1 of scan 0. The three zeros
             // appended below restore a multiple of 4 words, so the start is the only framing
             // fault.
             words.erase(words.begin(), words.begin() + 3);
             words.push_back(0);
             words.push_back(0);
             words.push_back(0);
             dir.Write(0, words);
         },
         {"export", "@", "--csv", "@/out.csv"},
         "TavoData0000.txt, byte 0 (scan 0): the stream does not start on a scan"},
        {"a word out of frame later on",
         [](const tdt::ScratchDir &dir) {
             auto words = CountingWords(1024);
             // Word 4·700+1 is channel 1 of scan 700, at byte 2801·4 = 11204. 700 / 1024 s is
             // 0.683594 s.
             words[4 * 700 + 1] |= FIRST_CHAN;
             dir.Write(0, words);
         },
         {"plot", "@", "--rate", "1024", "--out", "@/run.svg"},
         "TavoData0000.txt, byte 11204 (scan 700, 0.683594 s): FIRST_CHAN on the word of channel 1"},
        {"a run that ends inside a scan",
         [](const tdt::ScratchDir &dir) {
             auto words = CountingWords(1024);
             // 4095 words remain. The last scan starts at word 4092, which is byte 16368, and it
             // holds 3 of its 4 words.
             words.pop_back();
             dir.Write(0, words);
         },
         {"info", "@"}, "TavoData0000.txt, byte 16368 (scan 1023): the run ends inside a scan (3 of 4 words)"},
        {"an output in a missing directory", counting, {"export", "@", "--npy", "@/no/such/dir/out.npy"},
         "out.npy: cannot write"},
        {"an output that is a directory",
         [](const tdt::ScratchDir &dir) {
             dir.Write(0, CountingWords(16));
             // A directory already occupies the output name, so writing the picture must fail
             // instead of replacing it.
             tdt::fs::create_directory(dir / "run.svg");
         },
         {"plot", "@", "--out", "@/run.svg"}, "run.svg: cannot write: it is a directory"},
        {"seconds without a rate", counting, {"export", "@", "--csv", "@/out.csv", "--from", "1"},
         "--from and --to are in seconds: give the scan rate with --rate"},
        {"a span past the end", counting, {"export", "@", "--csv", "@/out.csv", "--rate", "1024", "--from", "5"},
         "no scan between 5 s and 3 s: the run lasts 3 s"},
        {"an unknown range", counting, {"info", "@", "--range", "7"}, "--range"},
        {"export without an output", counting, {"export", "@"}, "name one output: --csv FILE or --npy FILE"},
        {"a picture of another kind", counting, {"plot", "@", "--out", "@/run.gif"}, "must end in .png or .svg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tdt::ScratchDir dir;
        c.make(dir);
        std::vector<std::string> args;
        for (std::string arg : c.args) {
            // Only a leading '@' is replaced, so "@/out.csv" becomes the scratch directory
            // followed by "/out.csv".
            if (arg[0] == '@') arg = dir.Dir() + arg.substr(1);
            args.push_back(arg);
        }
        const auto r = Tavodata(args);
        EXPECT_EQ(r.status, 2) << tdt::Shown(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << tdt::Shown(r);
        // This holds even for the export cases that fail only after the data are read.
        EXPECT_FALSE(tdt::fs::exists(dir / "out.csv"));
    }
}

// Volts: one code step is range / 2048, 0x000 is -range, 0x800 is 0 V and
// 0xFFF one step under +range.
TEST(Info, DescribesTheFilesAndEachChannel) {
    tdt::ScratchDir dir;
    std::vector<uint32_t> words;
    for (int s = 0; s < 1024; ++s) {
        // In volts at ±5 V, code 0 is -5 V and 0x400 is (1024 − 2048)·5/2048 = -2.5 V.
        const uint32_t low = s % 2 == 0 ? 0x000u : 0x400u;  // ch0: -range and -range/2, mean 0x200
        // Channel 3 alternates between 0x700 and 0x900. That is 256 codes either side of 0x800, so
        // its mean is 2048 and its fourth figure is 256.
        words.insert(words.end(), {low | FIRST_CHAN, 0x800u, 0xFFFu, 0x700u + static_cast<uint32_t>(s % 2) * 0x200u});
    }
    dir.Write(0, words);
    dir.Write(1, std::vector<uint32_t>{});
    const auto r = Tavodata({"info", dir.Dir(), "--rate", "512", "--range", "5"});
    ASSERT_EQ(r.status, 0) << tdt::Shown(r);
    // 1024 scans at 512 scans/s give the 2.000000 s duration. For ch0, the codes sit 2048 and 1024
    // below 0x800. The fourth figure, sqrt((2048² + 1024²)/2) = 1619.09, matches the root mean
    // square about 0x800. The last column, 3.9528 V, is the same measure in volts.
    for (const std::string line : {
             "  TavoData0000.txt              16384 bytes\n", "  TavoData0001.txt                  0 bytes\n",
             "words: 4096\nscans: 1024\nduration: 2.000000 s at 512 scans/s (given with --rate)\nrange: +-5 V (given with --range)\n",
             "ch0          0  1024    512.00  1619.09   -5.0000   -2.5000   -3.7500    3.9528\n",
             "ch1       2048  2048   2048.00     0.00    0.0000    0.0000    0.0000    0.0000\n",
             "ch2       4095  4095   4095.00  2047.00    4.9976    4.9976    4.9976    4.9976\n",
             "ch3       1792  2304   2048.00   256.00   -0.6250    0.6250    0.0000    0.6250\n",
         }) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
}

}  // namespace

namespace {

// Scans are taken two at a time; an odd last scan counts as much as any.
TEST(Info, CountsAnOddLastScan) {
    tdt::ScratchDir dir;
    // Only ch0 varies, over three scans: 100, 200 and 4000. A mean of 1433.33 includes the third
    // scan; leaving it out would give 150. Likewise 1916.60 = sqrt((1948² + 1848² + 1952²)/3).
    dir.Write(0, std::vector<uint32_t>{100u | FIRST_CHAN, 0, 0, 0, 200u | FIRST_CHAN, 0, 0, 0, 4000u | FIRST_CHAN, 0, 0, 0});
    const auto r = Tavodata({"info", dir.Dir()});
    ASSERT_EQ(r.status, 0) << tdt::Shown(r);
    EXPECT_NE(r.out.find("ch0        100  4000   1433.33  1916.60"), std::string::npos) << r.out;
}

}  // namespace
