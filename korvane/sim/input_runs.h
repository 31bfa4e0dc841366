// The board's input buffer as runs of words rather than the words
// themselves. A run of scans holds what decided its words when rate A made
// them (input mode, scan layout, sources, rate, the output looped back) and
// where it starts; the words are worked out when they are read, straight
// into the reader's memory. So the buffer is a handful of runs however deep
// it is, and a transfer touches no memory but its own. Words loaded through
// the control API are kept as they are.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "korvane_sim.h"
#include "tavocore_regs.h"

namespace ksim {

constexpr uint32_t kChannels = 32;

struct Source {
    int32_t kind = KSIM_SOURCE_NOISE;
    double level = TAVO_CODE_ZERO;
    double amplitude = 2;
    double frequency = 0;
    bool operator==(const Source &) const = default;
};

// What the words of a run depend on, as it stood when rate A made them.
struct Sampling {
    uint32_t mode = 0;      // INPUT_MODE
    uint32_t perScan = 4;   // words per scan
    bool single = false;    // SINGLE_CHAN: every word a scan of `selected`
    uint32_t selected = 0;
    bool counting = false;
    uint64_t divisor = 1;   // rate A's, and the clock it divides: a source's time
    uint32_t clockHz = 1;
    uint16_t loopCode = 0;  // the output a loop-back mode reads on channel 0
    Source sources[kChannels];
    bool operator==(const Sampling &) const = default;
};

struct InputRun {
    std::shared_ptr<const Sampling> sampling;  // null: loaded words
    uint64_t scan = 0;     // the scan of the first word
    uint32_t channel = 0;  // the first word's place in that scan
    uint64_t serial = 0;   // the first word's number among all made: its noise
    uint32_t words = 0;    // left to read
    std::vector<uint32_t> loaded;
    size_t taken = 0;      // of `loaded`
};

// The word at the front of a run, and taking `count` words from its front
// into `out` (count <= run.words).
uint32_t FrontWord(const InputRun &run);
void TakeFromRun(InputRun &run, uint32_t *out, uint32_t count);

}  // namespace ksim
