// What the plot draws on: a PNG raster or an SVG document. The plot uses
// only axis-parallel lines, filled rectangles, text, labels and envelope
// strokes, each drawn over what was drawn before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

namespace tavodata {

struct Color {
    uint8_t r, g, b;
};

enum class Anchor { Left, Center, Right };

// A vertical stroke of an envelope at pixel column x, from y0 to y1 (y0 <= y1).
struct Stroke {
    int x, y0, y1;
};

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void FillRect(int x, int y, int w, int h, Color color) = 0;
    virtual void HLine(int x0, int x1, int y, Color color) = 0;
    virtual void VLine(int x, int y0, int y1, Color color) = 0;
    // Text whose middle line lies at y.
    virtual void Text(int x, int y, const std::string &text, Anchor anchor, Color color) = 0;
    // Left-anchored text on an opaque box of `background` with a border of
    // `color`: stays readable over a trace of its own colour.
    virtual void Label(int x, int y, const std::string &text, Color color, Color background) = 0;
    virtual void Strokes(const std::vector<Stroke> &strokes, Color color) = 0;
    // Writes the picture to `file` (not yet committed).
    virtual void Save(OutputFile &file) = 0;
};

std::unique_ptr<Canvas> MakeSvgCanvas(int width, int height);
// nullptr when this build has no PNG support.
std::unique_ptr<Canvas> MakePngCanvas(int width, int height);

}  // namespace tavodata
