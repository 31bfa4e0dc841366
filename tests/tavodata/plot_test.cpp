// tavodata plot: the min/max envelope keeps what a picture of a long run
// must show, and the pictures are files a viewer opens.
#include <gtest/gtest.h>

#include "plot_envelope.h"
#include "tavodata_support.h"

namespace {

using tdt::Tavodata;

// A single-scan spike among 100,000 flat scans survives into its column, as
// on an oscilloscope; taking every n-th scan would lose it.
TEST(Plot, TheEnvelopeKeepsASingleScanSpike) {
    tdt::ScratchDir dir;
    std::vector<uint32_t> words;
    for (uint32_t s = 0; s < 100000; ++s) {
        words.insert(words.end(), {0x800u | FIRST_CHAN, s == 54321 ? 0xFFFu : 0x800u, 0x800u, 0x800u});
    }
    dir.Write(0, words);
    const auto run = tavodata::Run::Open({dir.Dir()});
    const auto envelope = tavodata::MakeEnvelope(run, {}, {0, run.Scans()}, 1000);
    const auto &ch1 = envelope.channels[1];
    for (size_t x = 0; x < ch1.size(); ++x) {
        ASSERT_TRUE(ch1[x].filled) << x;
        EXPECT_EQ(ch1[x].max, x == 543 ? 0xFFF : 0x800) << x;
        EXPECT_EQ(ch1[x].min, 0x800) << x;
    }
}

// Fewer scans than columns: scan s of n lands in column s * columns / n.
TEST(Plot, AZoomSpreadsFewScansOverTheWidth) {
    tdt::ScratchDir dir;
    dir.Write(0, tdt::CountingWords(100));
    const auto run = tavodata::Run::Open({dir.Dir()});
    const auto envelope = tavodata::MakeEnvelope(run, {}, {40, 50}, 1000);
    for (size_t x = 0; x < 1000; ++x) {
        const auto &column = envelope.channels[0][x];
        EXPECT_EQ(column.filled, x % 100 == 0) << x;
        if (column.filled) {
            EXPECT_EQ(column.first, 40 + x / 100);
        }
    }
}

[[maybe_unused]] uint32_t BigEndian(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(Plot, WritesAPngOrAnSvg) {
    tdt::ScratchDir dir;
    dir.Write(0, tdt::CountingWords(3072));
    const auto svg = Tavodata({"plot", dir.Dir(), "--rate", "1024", "--from", "0.5", "--to", "1", "--out", dir / "run.svg"});
    ASSERT_EQ(svg.status, 0) << tdt::Shown(svg);
    EXPECT_NE(svg.out.find("512 scans"), std::string::npos) << svg.out;
    const std::string text = tdt::ReadFile(dir / "run.svg");
    EXPECT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"800\""), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
    for (const char *label : {">ch0 (V)<", ">ch3 (V)<", ">time (s)<", ">0.5<", ">0.6<", ">1.0<", ">-10<", ">10<"}) {
        EXPECT_NE(text.find(label), std::string::npos) << label;
    }

    const auto png = Tavodata({"plot", "--out", dir / "run.png", "--width", "640", "--height", "480", dir.Dir()});
#ifdef _WIN32
    // No libpng for this build: refused, with the way out named.
    EXPECT_EQ(png.status, 2);
    EXPECT_NE(png.err.find("run.png: this build of tavodata writes no PNG"), std::string::npos) << png.err;
    EXPECT_FALSE(tdt::fs::exists(dir / "run.png"));
#else
    ASSERT_EQ(png.status, 0) << tdt::Shown(png);
    const std::string bytes = tdt::ReadFile(dir / "run.png");
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian(bytes, 16), 640u);
    EXPECT_EQ(BigEndian(bytes, 20), 480u);
#endif
}

}  // namespace
