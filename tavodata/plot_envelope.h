// The min/max envelope of each channel per pixel column, as an oscilloscope
// draws a long record: every scan is looked at once, and the picture costs
// the same for a second of data or for a 3 GB file.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "data_format.h"
#include "run_files.h"
#include "scan_range.h"

namespace tavodata {

struct Column {
    uint16_t min = 0, max = 0;
    uint16_t first = 0, last = 0;  // for joining the trace up to the columns beside
    bool filled = false;
};

struct Envelope {
    ScanRange scans;
    std::array<std::vector<Column>, kChannels> channels;  // one entry a pixel column
};

// Scans of `range` spread over `columns` columns: scan s falls into column
// (s - first) * columns / n, n being the number of scans.
Envelope MakeEnvelope(const Run &run, const Scale &scale, const ScanRange &range, int columns);

}  // namespace tavodata
