// SVG: the picture as text, one element a line or label and one path an
// envelope, so that it scales without loss.
#include <fmt/format.h>

#include "canvas.h"

namespace tavodata {

namespace {

// Each channel becomes two lowercase hex digits, so {31, 119, 180} gives "#1f77b4".
std::string Hex(Color c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

// Only &, < and > are replaced, which is enough for text placed as element content rather than
// inside an attribute.
std::string Escaped(const std::string &text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += ch;
        }
    }
    return out;
}

class SvgCanvas : public Canvas {
public:
    // The viewBox equals the width and height, so one user unit is one pixel. The root element
    // opened here stays open until Save closes it.
    SvgCanvas(int width, int height) {
        fmt::format_to(std::back_inserter(svg_),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                       "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n",
                       width, height);
    }
    void FillRect(int x, int y, int w, int h, Color color) override {
        Add("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\"/>\n", x, y, w, h, Hex(color));
    }
    void HLine(int x0, int x1, int y, Color color) override {
        // The .5 centres the one-pixel stroke on row y. x1 + 1 makes the end inclusive, so
        // HLine(90, 99, y) covers the ten pixels 90 to 99.
        Add("<line x1=\"{}\" y1=\"{}.5\" x2=\"{}\" y2=\"{}.5\" stroke=\"{}\"/>\n", x0, y, x1 + 1, y, Hex(color));
    }
    void VLine(int x, int y0, int y1, Color color) override {
        Add("<line x1=\"{}.5\" y1=\"{}\" x2=\"{}.5\" y2=\"{}\" stroke=\"{}\"/>\n", x, y0, x, y1 + 1, Hex(color));
    }
    void Text(int x, int y, const std::string &text, Anchor anchor, Color color) override {
        // Anchor::Right, or any value other than Left and Center, maps to "end".
        const char *how = anchor == Anchor::Left ? "start" : anchor == Anchor::Center ? "middle" : "end";
        Add("<text x=\"{}\" y=\"{}\" text-anchor=\"{}\" dominant-baseline=\"middle\" fill=\"{}\">{}</text>\n", x, y,
            how, Hex(color), Escaped(text));
    }
    void Label(int x, int y, const std::string &text, Color color, Color background) override {
        // The text's width is the viewer's; an average glyph of the 12 px
        // sans-serif font is under 7 px wide.
        const int width = static_cast<int>(text.size()) * 7;
        // The box is centred on y, 20 px high, with 4 px of padding on each side of the estimated
        // text width.
        Add("<rect x=\"{}.5\" y=\"{}.5\" width=\"{}\" height=\"{}\" fill=\"{}\" stroke=\"{}\"/>\n", x - 4, y - 10,
            width + 8, 20, Hex(background), Hex(color));
        Text(x, y, text, Anchor::Left, color);
    }
    void Strokes(const std::vector<Stroke> &strokes, Color color) override {
        Add("<path fill=\"none\" stroke=\"{}\" stroke-width=\"1\" d=\"", Hex(color));
        // Each stroke is a vertical run ending one past y1, so {5, 10, 12} becomes "M5.5 10V13",
        // covering rows 10 to 12.
        for (const auto &s : strokes) Add("M{}.5 {}V{}", s.x, s.y0, s.y1 + 1);
        Add("\"/>\n");
    }
    void Save(OutputFile &file) override {
        // Save is meant to come last, since it writes the closing tag after all elements.
        svg_.append(std::string_view("</svg>\n"));
        file.Write(svg_.data(), svg_.size());
    }

private:
    template <typename... Args>
    void Add(fmt::format_string<Args...> format, Args &&...args) {
        // Every element is formatted straight onto the end of the buffer, with its format string
        // checked at compile time.
        fmt::format_to(std::back_inserter(svg_), format, std::forward<Args>(args)...);
    }

    fmt::memory_buffer svg_;
};

}  // namespace

std::unique_ptr<Canvas> MakeSvgCanvas(int width, int height) { return std::make_unique<SvgCanvas>(width, height); }

}  // namespace tavodata
