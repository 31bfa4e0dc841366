// The run record of continuous acquisition; see run_record.h.
#include "run_record.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "disk_writer.h"
#include "os_disk.h"

namespace {

constexpr size_t FILE_NAME_SIZE = 32;
constexpr int JSON_INDENT = 2;

// Each ending maps to its text in the record; RUN_IN_PROGRESS gives null, which RecordText writes
// as JSON null, so a record written at the start reads as still in progress.
const char *EndName(RunEnd end) {
    switch (end) {
    case RUN_COMPLETE: return "complete";
    case RUN_WRITE_ERROR: return "write error";
    case RUN_TRANSFER_FAILED: return "transfer failed";
    case RUN_WRITER_TOO_SLOW: return "writer too slow";
    case RUN_INTERRUPT_TIMEOUT: return "interrupt timeout";
    case RUN_IN_PROGRESS: break;
    }
    return nullptr;
}

// Null when nothing was lost. At most LOST_SECONDS_MAX seconds are listed and the rest only
// counted: with 12 lost seconds and a limit of 8, eight are listed and seconds_more is 4.
nlohmann::json LossJson(const ScanLoss &loss) {
    if (!loss.lost) return nullptr;
    nlohmann::json seconds = nlohmann::json::array();
    const uint32_t listed = loss.lostSecondCount < LOST_SECONDS_MAX ? loss.lostSecondCount : LOST_SECONDS_MAX;
    for (uint32_t i = 0; i < listed; ++i) seconds.push_back(loss.lostSeconds[i]);
    nlohmann::json json = {{"scans", static_cast<int64_t>(loss.scans)},
                           {"tolerance", static_cast<int64_t>(loss.tolerance)},
                           {"seconds", seconds}};
    if (loss.lostSecondCount > listed) json["seconds_more"] = loss.lostSecondCount - listed;
    return json;
}

std::string RecordText(const RunRecord &r) {
    nlohmann::json files = nlohmann::json::array();
    char name[FILE_NAME_SIZE];
    for (uint32_t i = 0; i < r.fileCount; ++i) {
        std::snprintf(name, sizeof name, DATA_FILE_NAME, static_cast<int>(i));
        files.push_back(name);
    }
    // The measured rate goes in only once the run is accounted and a chain measured it; otherwise
    // both rate fields are null.
    const bool measured = r.accounted && r.loss.rateMeasured;
    // A rangeVolts of zero or less, RUN_RECORD_RANGE_UNKNOWN included, becomes null.
    nlohmann::json json = {
        {"rate_set", r.rateSet},
        {"divisor", r.divisor},
        {"rate_measured", measured ? nlohmann::json(r.loss.rate) : nlohmann::json(nullptr)},
        {"rate_measured_tolerance", measured ? nlohmann::json(r.loss.rateTolerance) : nlohmann::json(nullptr)},
        {"channels", r.channels},
        {"range_volts", r.rangeVolts > 0 ? nlohmann::json(r.rangeVolts) : nlohmann::json(nullptr)},
        {"started", r.started},
        {"seconds_asked", r.secondsAsked},
        {"files", files},
        {"scans_saved", r.scansSaved},
        {"loss", r.accounted ? LossJson(r.loss) : nlohmann::json(nullptr)},
    };
    const char *ended = EndName(r.ended);
    json["ended"] = ended != nullptr ? nlohmann::json(ended) : nlohmann::json(nullptr);
    // The replace handler puts substitutes in for invalid UTF-8 in the strings instead of
    // throwing, and the record ends with a newline.
    return json.dump(JSON_INDENT, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

void RunRecordNow(char *text) {
    const std::time_t now = std::time(nullptr);
    const std::tm *utc = std::gmtime(&now);
    // `text` needs RUN_RECORD_TIME_SIZE bytes; if gmtime fails or strftime runs out of room,
    // `text` is left empty rather than holding part of a time.
    if (utc == nullptr || std::strftime(text, RUN_RECORD_TIME_SIZE, "%Y-%m-%dT%H:%M:%SZ", utc) == 0) {
        text[0] = '\0';
    }
}

bool WriteRunRecord(const RunRecord &record) {
    const std::string text = RecordText(record);
    FILE *file = std::fopen(RUN_RECORD_TEMP_NAME, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close result counts too, since buffered bytes can still fail to reach the file there; on
    // either failure the temporary is removed.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(RUN_RECORD_TEMP_NAME);
        return false;
    }
    if (!OsReplaceFile(RUN_RECORD_TEMP_NAME, RUN_RECORD_NAME)) {
        std::remove(RUN_RECORD_TEMP_NAME);
        return false;
    }
    return true;
}
