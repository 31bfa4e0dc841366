// tavodata plot: the four channels against time, one panel a channel, each
// from -range to +range volts, drawn as a min/max envelope per pixel column.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "canvas.h"
#include "commands.h"
#include "plot_envelope.h"
#include "scan_range.h"

namespace tavodata {

namespace {

constexpr Color kBackground{255, 255, 255};
constexpr Color kFrame{60, 60, 60};
constexpr Color kGrid{225, 225, 225};
constexpr Color kLabel{30, 30, 30};
constexpr Color kTrace[kChannels] = {{31, 119, 180}, {214, 110, 20}, {44, 150, 44}, {200, 40, 40}};

constexpr int kLeft = 90, kRight = 30, kTop = 40, kBottom = 60, kGap = 26;
constexpr int kTimeTicks = 8;
constexpr int kInset = 2;

// A round step (1, 2 or 5 times a power of ten) that cuts `span` into about
// `parts` pieces.
double NiceStep(double span, int parts) {
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (raw <= m * power) return m * power;
    }
    return 10 * power;
}

std::string TickLabel(double value, double step) {
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    if (std::fabs(value) < step * 1e-6) value = 0;  // no "-0"
    return fmt::format("{:.{}f}", value, decimals);
}

enum class Format { Png, Svg };

Format FormatOf(const std::string &out) {
    std::string ext = std::filesystem::path(out).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (ext == ".png") return Format::Png;
    if (ext == ".svg") return Format::Svg;
    throw OptionError(fmt::format("{}: the picture's name must end in .png or .svg", out));
}

void Draw(Canvas &canvas, const Envelope &envelope, const Scale &scale, const PlotOptions &options,
          const std::string &title) {
    const int plotWidth = options.width - kLeft - kRight;
    const int panelHeight = (options.height - kTop - kBottom - (kChannels - 1) * kGap) / kChannels;
    canvas.FillRect(0, 0, options.width, options.height, kBackground);
    canvas.Text(kLeft, kTop / 2, title, Anchor::Left, kLabel);

    // Time axis: seconds when the rate is known, scan numbers otherwise.
    const ScanRange &scans = envelope.scans;
    const double unit = scale.HasTime() ? scale.rate : 1.0;  // scans per axis unit
    const double t0 = static_cast<double>(scans.first) / unit;
    const double t1 = static_cast<double>(scans.end) / unit;
    const double step = NiceStep(t1 - t0, kTimeTicks);
    const auto xOf = [&](double t) { return kLeft + static_cast<int>((t - t0) / (t1 - t0) * plotWidth); };
    std::vector<double> ticks;  // multiples of the step, not sums, so 1.0 stays 1.0
    for (auto k = static_cast<int64_t>(std::ceil(t0 / step - 1e-9)); k * step <= t1 + step * 1e-9; ++k) {
        ticks.push_back(static_cast<double>(k) * step);
    }
    const int bottom = kTop + kChannels * panelHeight + (kChannels - 1) * kGap;

    for (int c = 0; c < kChannels; ++c) {
        const int top = kTop + c * (panelHeight + kGap);
        const auto yOf = [&](double code) {
            // Inset by the frame and a pixel, so a trace at full scale shows.
            return top + kInset +
                   static_cast<int>(std::lround((kCodeSteps - 1 - code) * (panelHeight - 1 - 2 * kInset) / (kCodeSteps - 1)));
        };
        // Volts grid at -range, -range/2, 0, +range/2, +range.
        for (int k = -2; k <= 2; ++k) {
            const double volts = scale.range * k / 2;
            const int y = yOf(std::clamp(volts / scale.range * kZeroCode + kZeroCode, 0.0, kCodeSteps - 1.0));
            canvas.HLine(kLeft, kLeft + plotWidth - 1, y, kGrid);
            canvas.HLine(kLeft - 5, kLeft - 1, y, kFrame);
            canvas.Text(kLeft - 8, y, fmt::format("{:g}", volts), Anchor::Right, kLabel);
        }
        for (double t : ticks) canvas.VLine(xOf(t), top, top + panelHeight - 1, kGrid);

        canvas.HLine(kLeft, kLeft + plotWidth - 1, top, kFrame);
        canvas.HLine(kLeft, kLeft + plotWidth - 1, top + panelHeight - 1, kFrame);
        canvas.VLine(kLeft, top, top + panelHeight - 1, kFrame);
        canvas.VLine(kLeft + plotWidth - 1, top, top + panelHeight - 1, kFrame);
        // The envelope. Columns without a scan (a zoom onto fewer scans than
        // pixels) get the straight line between their neighbours, so the
        // trace stays one line.
        std::vector<Stroke> strokes;
        const std::vector<Column> &columns = envelope.channels[c];
        int previousX = -1;
        for (int x = 0; x < static_cast<int>(columns.size()); ++x) {
            const Column &col = columns[static_cast<size_t>(x)];
            if (!col.filled) continue;
            int high = yOf(col.max), low = yOf(col.min);
            if (previousX >= 0) {
                const double from = yOf(columns[static_cast<size_t>(previousX)].last), to = yOf(col.first);
                const auto at = [&](int xi) {
                    return static_cast<int>(std::lround(from + (to - from) * (xi - previousX) / (x - previousX)));
                };
                for (int xi = previousX + 1; xi < x; ++xi) {
                    strokes.push_back({kLeft + xi, std::min(at(xi - 1), at(xi)), std::max(at(xi - 1), at(xi))});
                }
                high = std::min(high, at(x - 1));
                low = std::max(low, at(x - 1));
            }
            strokes.push_back({kLeft + x, high, low});
            previousX = x;
        }
        canvas.Strokes(strokes, kTrace[c]);
    }
    // The channels' labels last, each on a box of its own, over everything:
    // a trace at full scale, or one that fills its panel, runs under them.
    for (int c = 0; c < kChannels; ++c) {
        const int top = kTop + c * (panelHeight + kGap);
        canvas.Label(kLeft + 10, top + 16, fmt::format("ch{} (V)", c), kTrace[c], kBackground);
    }
    for (double t : ticks) {
        const int x = xOf(t);
        canvas.VLine(x, bottom, bottom + 5, kFrame);
        canvas.Text(x, bottom + 18, TickLabel(t, step), Anchor::Center, kLabel);
    }
    canvas.Text(kLeft + plotWidth / 2, bottom + 44, scale.HasTime() ? "time (s)" : "scan (give --rate for seconds)",
                Anchor::Center, kLabel);
}

}  // namespace

int RunPlot(const RunOptions &options, const PlotOptions &plot, std::ostream &out) {
    const Format format = FormatOf(plot.out);
    std::unique_ptr<Canvas> canvas =
        format == Format::Png ? MakePngCanvas(plot.width, plot.height) : MakeSvgCanvas(plot.width, plot.height);
    if (!canvas) {
        throw OptionError(fmt::format("{}: this build of tavodata writes no PNG (it has no libpng); "
                                      "name an .svg file instead",
                                      plot.out));
    }
    const Run run = Run::Open(options.run);
    const ScanRange range = SelectScans(plot.span, options.scale, run.Scans());
    if (range.Count() == 0) throw InputError(fmt::format("{}: the run holds no scan", options.run.front()));
    const Envelope envelope = MakeEnvelope(run, options.scale, range, plot.width - kLeft - kRight);

    const std::string title =
        fmt::format("{} scans, +-{} V{}", range.Count(), options.scale.range,
                    options.scale.HasTime() ? fmt::format(", {} scans/s", Number(options.scale.rate)) : std::string());
    Draw(*canvas, envelope, options.scale, plot, title);
    OutputFile file(plot.out);
    canvas->Save(file);
    file.Commit();
    fmt::print(out, "{}: {} scans, {} x {} pixels{}\n", plot.out, range.Count(), plot.width, plot.height,
               options.scale.HasTime() ? ", time at " + RateText(options) : std::string(", no rate: scans on the time axis"));
    return kExitOk;
}

}  // namespace tavodata
