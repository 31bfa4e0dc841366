#include "scan_range.h"

#include <fmt/format.h>

#include <cmath>

namespace tavodata {

namespace {

// First scan at or after `seconds`. A scan's time is scan / rate, so the
// scan is rate * seconds, rounded up; rounding error must not skip a scan
// that lies exactly on the boundary.
uint64_t ScanAt(double seconds, double rate, uint64_t scans) {
    const double exact = seconds * rate;
    const double rounded = std::nearbyint(exact);
    const double scan = std::fabs(exact - rounded) < 1e-6 ? rounded : std::ceil(exact);
    return scan >= static_cast<double>(scans) ? scans : static_cast<uint64_t>(scan);
}

}  // namespace

ScanRange SelectScans(const Span &span, const Scale &scale, uint64_t scans) {
    ScanRange range{0, scans};
    if (!span.from && !span.to) return range;
    if (!scale.HasTime()) throw OptionError("--from and --to are in seconds: give the scan rate with --rate");
    if (span.from) {
        if (*span.from < 0) throw OptionError(fmt::format("--from {} s is before the run's start", *span.from));
        range.first = ScanAt(*span.from, scale.rate, scans);
    }
    if (span.to) range.end = ScanAt(*span.to, scale.rate, scans);
    if (span.from && span.to && *span.to <= *span.from) {
        throw OptionError(fmt::format("--to {} s must be after --from {} s", *span.to, *span.from));
    }
    if (range.first >= range.end) {
        throw OptionError(fmt::format("no scan between {} s and {} s: the run lasts {} s", span.from.value_or(0),
                                      span.to.value_or(scale.Seconds(scans)), scale.Seconds(scans)));
    }
    return range;
}

}  // namespace tavodata
