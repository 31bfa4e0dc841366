// tavodata plot: the min/max envelope keeps what a picture of a long run
// must show, and the pictures are files a viewer opens.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <png.h>
#endif

#include <algorithm>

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

// Channel 0 at -range and +range scan by scan fills its panel with its
// trace, which then runs under the channel's label; the same run with
// channel 0 at 0 V keeps the trace away from it.
std::string PlotOfChannel0(const tdt::ScratchDir &dir, bool fullScale, const std::string &picture) {
    std::vector<uint32_t> words;
    for (uint32_t s = 0; s < 4000; ++s) {
        const uint32_t ch0 = fullScale ? (s % 2 == 0 ? 0x000u : 0xFFFu) : 0x800u;
        words.insert(words.end(), {ch0 | FIRST_CHAN, 0x800u, 0x800u, 0x800u});
    }
    dir.Write(0, words);
    const auto r = Tavodata({"plot", dir.Dir(), "--out", dir / picture, "--width", "800", "--height", "600"});
    EXPECT_EQ(r.status, 0) << tdt::Shown(r);
    return dir / picture;
}

// In the SVG, each label comes after every trace, on an opaque box.
TEST(Plot, TheLabelsAreDrawnOverTheTracesInAnSvg) {
    tdt::ScratchDir dir;
    const std::string text = tdt::ReadFile(PlotOfChannel0(dir, true, "run.svg"));
    const size_t lastTrace = text.rfind("<path");
    ASSERT_NE(lastTrace, std::string::npos);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const size_t label = text.find(">ch" + std::to_string(c) + " (V)</text>");
        ASSERT_NE(label, std::string::npos);
        EXPECT_GT(label, lastTrace);
        // The element just before the label's text is its box, filled white.
        const size_t box = text.rfind("<rect", label);
        ASSERT_NE(box, std::string::npos);
        EXPECT_GT(box, lastTrace);
        EXPECT_EQ(text.find('\n', box), text.find("<text", box) - 1);
        EXPECT_NE(text.substr(box, text.find('\n', box) - box).find("fill=\"#ffffff\""), std::string::npos);
    }
}

#ifndef _WIN32
struct Raster {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3]; }
};

Raster ReadPng(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Raster raster;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return raster;
    }
    image.format = PNG_FORMAT_RGB;
    raster.width = static_cast<int>(image.width);
    raster.height = static_cast<int>(image.height);
    raster.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, raster.rgb.data(), 0, nullptr)) ADD_FAILURE() << path << ": " << image.message;
    return raster;
}

// In the PNG, the pixels of channel 0's label are the same whether the
// trace lies under it or far from it. The label is found in the picture
// with the trace far off: the pixels of the trace's colour off the trace's
// own line.
TEST(Plot, TheLabelsAreDrawnOverTheTracesInAPng) {
    tdt::ScratchDir dir;
    const Raster clear = ReadPng(PlotOfChannel0(dir, false, "clear.png"));
    const Raster under = ReadPng(PlotOfChannel0(dir, true, "under.png"));
    ASSERT_EQ(clear.width, 800);
    ASSERT_EQ(under.width, 800);
    const uint8_t trace[3] = {31, 119, 180};  // channel 0's colour
    const auto isTrace = [&](const uint8_t *p) { return std::equal(p, p + 3, trace); };
    int left = clear.width, right = -1, top = clear.height, bottom = -1;
    for (int y = 0; y < clear.height; ++y) {
        int inRow = 0;
        for (int x = 0; x < clear.width; ++x) inRow += isTrace(clear.At(x, y)) ? 1 : 0;
        if (inRow > clear.width / 2) continue;  // the flat trace at 0 V
        for (int x = 0; x < clear.width; ++x) {
            if (!isTrace(clear.At(x, y))) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    ASSERT_GE(right, left) << "no label of channel 0 found";
    ASSERT_GE(bottom - top, 10) << "no label of channel 0 found";
    int differing = 0, background = 0;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            differing += std::equal(clear.At(x, y), clear.At(x, y) + 3, under.At(x, y)) ? 0 : 1;
            background += isTrace(under.At(x, y)) ? 0 : 1;
        }
    }
    EXPECT_EQ(differing, 0) << "channel 0's label differs over its trace, in x " << left << " to " << right << ", y "
                            << top << " to " << bottom;
    EXPECT_GT(background, (right - left) * (bottom - top) / 4) << "the label is drawn in the trace's colour on the trace";
    // The trace does run under the label's box: it fills the panel there.
    EXPECT_TRUE(isTrace(under.At(right + 2, (top + bottom) / 2)));
}
#endif

}  // namespace
