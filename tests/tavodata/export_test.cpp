// tavodata export: CSV and .npy hold exactly the selected scans and
// channels, and a failed export leaves nothing under the requested name.
#include <gtest/gtest.h>

#include <cstring>

#include "tavodata_support.h"

namespace {

using tdt::CountingWords;
using tdt::Tavodata;

// A parsed .npy file of version 1.0.
struct Npy {
    std::string header;
    std::string data;
};

Npy ReadNpy(const std::string &path) {
    const std::string bytes = tdt::ReadFile(path);
    EXPECT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    const size_t length = static_cast<unsigned char>(bytes[8]) | static_cast<size_t>(static_cast<unsigned char>(bytes[9])) << 8;
    EXPECT_EQ((10 + length) % 64, 0u) << "the data start aligned";
    return {bytes.substr(10, length), bytes.substr(10 + length)};
}

TEST(Export, CsvHoldsTheSelectedScansAndChannels) {
    tdt::ScratchDir dir;
    // Counts with all four channels non-zero: ch0 0x123, ch1 0xDEF, ch2 0xABC.
    dir.Write(0, CountingWords(2048, 0xABCDEF123));
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {"all scans, no rate", {}, "scan,ch0,ch1,ch2,ch3\n0,291,3567,2748,0\n1,292,3567,2748,0\n"},
        {"seconds and two channels in the order asked",
         {"--rate", "1024", "--from", "1", "--to", "1.003", "--channels", "2,0"},
         // a thousandth of a scan period, without trailing zeros
         "time,ch2,ch0\n1,2748,1315\n1.0009766,2748,1316\n1.0019531,2748,1317\n1.0029297,2748,1318\n"},
        {"a rate that is not a whole number", {"--rate", "2.5", "--channels", "3"}, "time,ch3\n0,0\n0.4,0\n0.8,0\n1.2,0\n"},
        {"whole words", {"--raw", "--channels", "0", "--to", "0.001", "--rate", "2000"}, "time,ch0\n0,65827\n0.0005,65828\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"export", dir.Dir(), "--csv", dir / "out.csv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = Tavodata(args);
        ASSERT_EQ(r.status, 0) << tdt::Shown(r);
        const std::string csv = tdt::ReadFile(dir / "out.csv");
        EXPECT_EQ(csv.substr(0, c.expected.size()), c.expected);
    }
    // All 2048 rows and the header, and nothing else in the directory.
    Tavodata({"export", "--csv", dir / "out.csv", dir.Dir()});
    const std::string csv = tdt::ReadFile(dir / "out.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2049);
    EXPECT_FALSE(tdt::fs::exists(dir / "out.csv.partial"));
}

// One code step is range / 2048: 0x000 is -range, 0x800 is 0 V, 0xFFF one
// step under +range.
TEST(Export, VoltsAtEachRange) {
    tdt::ScratchDir dir;
    dir.Write(0, std::vector<uint32_t>{0x000u | FIRST_CHAN, 0x800u, 0xFFFu, 0x400u});
    const struct {
        const char *range;
        const char *row;
    } cases[] = {{"10", "0,-10,0,9.9951171875,-5\n"}, {"5", "0,-5,0,4.99755859375,-2.5\n"}, {"2.5", "0,-2.5,0,2.498779296875,-1.25\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        const auto r = Tavodata({"export", dir.Dir(), "--volts", "--range", c.range, "--csv", dir / "v.csv"});
        ASSERT_EQ(r.status, 0) << tdt::Shown(r);
        EXPECT_EQ(tdt::ReadFile(dir / "v.csv"), std::string("scan,ch0,ch1,ch2,ch3\n") + c.row);
    }
}

TEST(Export, NpyHoldsTheElementsInTheirTypeAndShape) {
    tdt::ScratchDir dir;
    const auto words = CountingWords(3000, 0x123456);
    // File 1 continues file 0 inside a scan.
    dir.Write(0, std::vector<uint32_t>(words.begin(), words.begin() + 4001));
    dir.Write(1, std::vector<uint32_t>(words.begin() + 4001, words.end()));

    // Whole words: the file's bytes come back exactly.
    ASSERT_EQ(Tavodata({"export", "--raw", "--npy", dir / "raw.npy", dir.Dir()}).status, 0);
    const Npy raw = ReadNpy(dir / "raw.npy");
    EXPECT_NE(raw.header.find("{'descr': '<u4', 'fortran_order': False, 'shape': (3000, 4), }"), std::string::npos)
        << raw.header;
    EXPECT_EQ(raw.data, tdt::Bytes(words));

    // Codes of channels 1 and 3 from scan 1000 on, as little-endian uint16.
    ASSERT_EQ(Tavodata({"export", dir.Dir(), "--npy", dir / "codes.npy", "--channels", "1,3", "--rate", "1000", "--from", "1"}).status, 0);
    const Npy codes = ReadNpy(dir / "codes.npy");
    EXPECT_NE(codes.header.find("'descr': '<u2'"), std::string::npos);
    EXPECT_NE(codes.header.find("'shape': (2000, 2)"), std::string::npos);
    std::string expected;
    for (size_t s = 1000; s < 3000; ++s) {
        for (size_t c : {1u, 3u}) {
            const uint32_t code = words[4 * s + c] & IN_SAMPLE_MASK;
            expected.push_back(static_cast<char>(code & 0xFF));
            expected.push_back(static_cast<char>(code >> 8));
        }
    }
    EXPECT_EQ(codes.data, expected);

    ASSERT_EQ(Tavodata({"export", dir.Dir(), "--npy", dir / "volts.npy", "--volts"}).status, 0);
    const Npy volts = ReadNpy(dir / "volts.npy");
    EXPECT_NE(volts.header.find("'descr': '<f8'"), std::string::npos);
    ASSERT_EQ(volts.data.size(), 3000u * 4 * 8);
    double first;
    std::memcpy(&first, volts.data.data(), sizeof first);  // little-endian host
    EXPECT_EQ(first, (0x456 - 2048) * 10.0 / 2048);
}

// Output larger than the blocks that are made while others are written,
// with a row size that does not divide a block: every row arrives once, in
// order, across the block boundaries.
TEST(Export, NpyOfManyBlocksHoldsEveryRowInOrder) {
    tdt::ScratchDir dir;
    const auto words = CountingWords(1000000);
    dir.Write(0, words);
    ASSERT_EQ(Tavodata({"export", dir.Dir(), "--npy", dir / "codes.npy", "--channels", "0,2,3"}).status, 0);
    const Npy codes = ReadNpy(dir / "codes.npy");
    EXPECT_NE(codes.header.find("'shape': (1000000, 3)"), std::string::npos) << codes.header;
    std::string expected;
    for (size_t s = 0; s < 1000000; ++s) {
        for (size_t c : {0u, 2u, 3u}) {
            const uint32_t code = words[4 * s + c] & IN_SAMPLE_MASK;
            expected.push_back(static_cast<char>(code & 0xFF));
            expected.push_back(static_cast<char>(code >> 8));
        }
    }
    EXPECT_TRUE(codes.data == expected) << codes.data.size() << " bytes, expected " << expected.size();
}

// The data are read to the end before the output takes the requested name:
// damage near the end leaves an earlier file of that name as it was, and no
// temporary file behind.
TEST(Export, AFailedExportLeavesNoHalfWrittenFile) {
    for (const char *format : {"--csv", "--npy"}) {
        SCOPED_TRACE(format);
        tdt::ScratchDir dir;
        auto words = CountingWords(100000);  // several reads and output flushes
        words[words.size() - 8] &= ~static_cast<uint32_t>(FIRST_CHAN);
        dir.Write(0, words);
        std::ofstream(dir / "out") << "an earlier export";
        const auto r = Tavodata({"export", dir.Dir(), format, dir / "out"});
        EXPECT_EQ(r.status, 2) << tdt::Shown(r);
        EXPECT_EQ(tdt::ReadFile(dir / "out"), "an earlier export");
        EXPECT_FALSE(tdt::fs::exists(dir / "out.partial"));
        EXPECT_EQ(Tavodata({"export", dir.Dir(), format, dir / "fresh"}).status, 2);
        EXPECT_FALSE(tdt::fs::exists(dir / "fresh"));
    }
}

}  // namespace
