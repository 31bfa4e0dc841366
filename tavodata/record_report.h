// The run record as tavodata shows it: in full under `info`, and the lines
// that `check` needs.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "record_reading.h"

namespace tavodata {

// "record: ./TavoRun.json" and its fields, or why there is none to show;
// then how it agrees with the files read.
void PrintRecord(std::ostream &out, const RecordState &state, const Run &run);

// What check says of the record, after its own findings: how the run
// ended, the recorded loss (held against the scans missing in the gaps when
// `missing` is known: check --counting) and how the files agree with it.
struct RecordVerdict {
    bool saysNotWhole = false;  // the record reports a loss or an early end
    bool disagrees = false;     // the record and the files do not agree
};
RecordVerdict CheckRecord(std::ostream &out, const RecordState &state, const Run &run, std::optional<uint64_t> missing);

// How the run ended, as a phrase: "complete", "write error: the run stopped
// early", ...
std::string EndedText(const RunRecord &record);

// The field's value shown, or why it cannot be: "not usable (...)".
std::string Unusable(const RunRecord &record, const std::string &field);

}  // namespace tavodata
