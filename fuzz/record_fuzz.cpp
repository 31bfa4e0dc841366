// Fuzz target: the run record TavoRun.json as tavodata reads it, whatever
// the file holds. Parsing never throws or crashes, and what it keeps lies
// within the bounds it promises; the texts made from it are printable.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_target.h"
#include "record_report.h"
#include "record_reading.h"

namespace {

[[noreturn]] void Fault() { __builtin_trap(); }

void RequirePrintable(const std::string &text) {
    for (char ch : text) {
        if (ch < 0x20 || ch >= 0x7F) Fault();
    }
}

void RequireRate(const std::optional<double> &rate) {
    if (rate && !(std::isfinite(*rate) && *rate >= tavodata::kRecordRateMin && *rate <= tavodata::kRecordRateMax)) Fault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string why;
    const auto record = tavodata::ParseRunRecord(std::string(reinterpret_cast<const char *>(data), size), why);
    if (!record) {
        if (why.empty()) Fault();
        RequirePrintable(why);
        return 0;
    }
    RequireRate(record->rateSet);
    RequireRate(record->rateMeasured);
    if (record->loss) {
        if (!(record->loss->scans >= 0 && record->loss->tolerance >= 0)) Fault();
        RequirePrintable(tavodata::DescribeLoss(*record->loss));
    }
    RequirePrintable(tavodata::EndedText(*record));
    if (record->started) RequirePrintable(tavodata::Printable(*record->started));
    for (const auto &field : {"rate_set", "loss", "files", "ended"}) RequirePrintable(tavodata::Unusable(*record, field));
    return 0;
}
