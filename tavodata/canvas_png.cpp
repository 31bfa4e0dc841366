// PNG: the picture drawn into an RGB raster and encoded by libpng. Builds
// without libpng (the Windows build) have no PNG canvas.
#include "canvas.h"

#ifdef TAVODATA_HAVE_PNG

#include <png.h>

#include <algorithm>

#include "bitmap_font.h"

namespace tavodata {

namespace {

// Each set bit of a glyph becomes a kTextScale-by-kTextScale square of pixels.
constexpr int kTextScale = 2;  // glyphs drawn 10 x 14 pixels
constexpr int kLabelPad = 4;   // a label's box around its text, border included

class PngCanvas : public Canvas {
public:
    // The raster holds RGB, 3 bytes a pixel, row after row, and starts all white (every byte
    // 0xFF).
    PngCanvas(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0xFF) {}

    // Every pixel goes through Put, which clips, so rectangles partly off the canvas are cut. A
    // zero or negative w or h draws nothing.
    void FillRect(int x, int y, int w, int h, Color color) override {
        for (int row = y; row < y + h; ++row) {
            for (int col = x; col < x + w; ++col) Put(col, row, color);
        }
    }
    // Both ends are included: x0 3 and x1 5 give a width of 3. With x1 below x0 nothing is drawn.
    void HLine(int x0, int x1, int y, Color color) override { FillRect(x0, y, x1 - x0 + 1, 1, color); }
    void VLine(int x, int y0, int y1, Color color) override { FillRect(x, y0, 1, y1 - y0 + 1, color); }

    void Text(int x, int y, const std::string &text, Anchor anchor, Color color) override {
        // Each glyph takes one extra column of spacing, scaled like the glyph.
        const int advance = (kGlyphWidth + 1) * kTextScale;
        const int width = TextWidth(text);
        // Center moves left by half the width. For example, a width of 58 gives left = x - 29.
        int left = anchor == Anchor::Left ? x : anchor == Anchor::Center ? x - width / 2 : x - width;
        const int top = y - kGlyphHeight * kTextScale / 2;
        for (char ch : text) {
            // A character with no glyph draws nothing but still takes its advance, leaving a gap.
            if (const Glyph *glyph = FindGlyph(ch)) {
                for (int row = 0; row < kGlyphHeight; ++row) {
                    for (int col = 0; col < kGlyphWidth; ++col) {
                        // The glyph's highest used bit is its leftmost column.
                        if ((glyph->rows[row] >> (kGlyphWidth - 1 - col)) & 1) {
                            FillRect(left + col * kTextScale, top + row * kTextScale, kTextScale, kTextScale, color);
                        }
                    }
                }
            }
            left += advance;
        }
    }

    void Label(int x, int y, const std::string &text, Color color, Color background) override {
        const int width = TextWidth(text);
        const int height = kGlyphHeight * kTextScale;
        const int top = y - height / 2;
        // The outer box in `color`, then the inner box one pixel smaller on each side in
        // `background`, leaves a 1-pixel border.
        FillRect(x - kLabelPad, top - kLabelPad, width + 2 * kLabelPad, height + 2 * kLabelPad, color);
        FillRect(x - kLabelPad + 1, top - kLabelPad + 1, width + 2 * kLabelPad - 2, height + 2 * kLabelPad - 2, background);
        Text(x, y, text, Anchor::Left, color);
    }

    void Strokes(const std::vector<Stroke> &strokes, Color color) override {
        for (const auto &s : strokes) VLine(s.x, s.y0, s.y1, color);
    }

    void Save(OutputFile &file) override {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width_);
        image.height = static_cast<png_uint_32>(height_);
        image.format = PNG_FORMAT_RGB;
        // A row_stride of 0 tells libpng that rows are packed at width times 3 bytes, which
        // matches pixels_.
        if (!png_image_write_to_stdio(&image, file.Handle(), 0, pixels_.data(), 0, nullptr)) {
            throw OutputError(file.Path() + ": PNG encoding failed: " + image.message);
        }
    }

private:
    static int TextWidth(const std::string &text) {
        // The spacing after the last glyph is left out. For example, 3 characters give 3 advances
        // minus kTextScale.
        return static_cast<int>(text.size()) * (kGlyphWidth + 1) * kTextScale - kTextScale;
    }

    void Put(int x, int y, Color c) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        uint8_t *p = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    int width_, height_;
    std::vector<uint8_t> pixels_;
};

}  // namespace

std::unique_ptr<Canvas> MakePngCanvas(int width, int height) { return std::make_unique<PngCanvas>(width, height); }

}  // namespace tavodata

#else

namespace tavodata {
// Callers must handle nullptr, because this build cannot write PNG.
std::unique_ptr<Canvas> MakePngCanvas(int, int) { return nullptr; }
}  // namespace tavodata

#endif
