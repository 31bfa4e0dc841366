// tavodata export: the selected scans and channels as CSV or as a NumPy
// array, written under a temporary name and renamed when complete.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include "commands.h"
#include "export_sink.h"
#include "scan_range.h"
#include "scan_stream.h"

namespace tavodata {

int RunExport(const RunOptions &options, const ExportOptions &exportOptions, std::ostream &out) {
    const Run run = Run::Open(options.run);
    const ScanRange range = SelectScans(exportOptions.span, options.scale, run.Scans());
    if (exportOptions.volts && exportOptions.raw) throw OptionError("--volts and --raw exclude each other");

    ExportLayout layout;
    layout.channels = exportOptions.channels;
    if (layout.channels.empty()) layout.channels = {0, 1, 2, 3};
    layout.values = exportOptions.raw ? Values::Words : exportOptions.volts ? Values::Volts : Values::Codes;
    layout.scale = options.scale;
    layout.firstScan = range.first;
    layout.scans = range.Count();

    // The input is checked before the output is opened: bad input leaves no file.
    ScanStream scans(run, options.scale, range.first, range.end);
    OutputFile file(exportOptions.out);
    auto sink = exportOptions.format == ExportFormat::Csv ? MakeCsvSink(file, layout) : MakeNpySink(file, layout);
    Chunk chunk;
    while (scans.Next(chunk)) sink->Write(chunk);
    sink->Finish();
    file.Commit();
    fmt::print(out, "{}: {} scans, channels {}", exportOptions.out, layout.scans, fmt::join(layout.channels, ","));
    const bool timed = exportOptions.format == ExportFormat::Csv || exportOptions.span.from || exportOptions.span.to;
    if (options.scale.HasTime() && timed) fmt::print(out, ", time at {}", RateText(options));
    if (layout.values == Values::Volts) fmt::print(out, ", volts at +-{} V ({})", options.scale.range, options.rangeFrom);
    fmt::print(out, "\n");
    return kExitOk;
}

}  // namespace tavodata
