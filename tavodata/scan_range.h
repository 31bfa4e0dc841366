// The scans that --from and --to select.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "commands.h"

namespace tavodata {

struct ScanRange {
    uint64_t first = 0;
    uint64_t end = 0;  // one past the last
    uint64_t Count() const { return end - first; }
};

// Scans whose time (scan / rate) lies in [from, to); all scans without
// --from and --to. Throws OptionError for a span that needs a rate it does
// not have or that selects nothing.
ScanRange SelectScans(const Span &span, const Scale &scale, uint64_t scans);

class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavodata
