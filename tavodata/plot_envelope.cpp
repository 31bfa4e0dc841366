/*
 * Streams the scans of a range once and folds each channel's codes into a min, max, first and last
 * for each column, so memory grows with the columns and not with the scans.
 */
#include "plot_envelope.h"

#include <algorithm>

#include "scan_stream.h"

namespace tavodata {

Envelope MakeEnvelope(const Run &run, const Scale &scale, const ScanRange &range, int columns) {
    Envelope envelope;
    envelope.scans = range;
    for (auto &channel : envelope.channels) channel.assign(static_cast<size_t>(columns), Column{});
    const uint64_t n = range.Count();
    const auto cols = static_cast<uint64_t>(columns);
    // Scan s belongs to column (s - first) * columns / n, so column c starts
    // at the first scan with (s - first) * columns >= c * n.
    const auto columnStart = [&](uint64_t column) { return range.first + (column * n + cols - 1) / cols; };

    uint64_t column = 0;
    // columnStart rounds c * n / columns up: 10 scans over 4 columns start their columns 0, 3, 5
    // and 8 scans past first. With fewer scans than columns, the while loop below steps over
    // columns that get no scan, and those stay unfilled.
    uint64_t nextStart = columnStart(1);
    ScanStream scans(run, scale, range.first, range.end);
    Chunk chunk;
    while (scans.Next(chunk)) {
        uint64_t scan = chunk.first / kChannels;
        for (size_t i = 0; i < chunk.count; i += kChannels, ++scan) {
            while (scan >= nextStart) nextStart = columnStart(++column + 1);  // no division per scan
            for (int c = 0; c < kChannels; ++c) {
                const auto code = static_cast<uint16_t>(Code(chunk.words[i + static_cast<size_t>(c)]));
                Column &col = envelope.channels[c][column];
                // The first scan of a column sets all four values; `first` is never changed after
                // that.
                if (!col.filled) {
                    col = Column{code, code, code, code, true};
                } else {
                    col.min = std::min(col.min, code);
                    col.max = std::max(col.max, code);
                    col.last = code;
                }
            }
        }
    }
    return envelope;
}

}  // namespace tavodata
