// The run record of continuous acquisition with saving: "TavoRun.json"
// beside the data files, written when the run starts (ended null: in
// progress) and again when it ends. Each time it goes to a temporary name
// first and is then renamed over the record, so that a reader finds either
// the old record or the new one whole. It is not one of the data files.
#pragma once

#include <cstdint>

#include "scan_account.h"

constexpr const char *RUN_RECORD_NAME = "TavoRun.json";
constexpr const char *RUN_RECORD_TEMP_NAME = "TavoRun.json.tmp";
constexpr uint32_t RUN_RECORD_TIME_SIZE = 24;  // "2026-12-13T02:27:11Z"
constexpr double RUN_RECORD_RANGE_UNKNOWN = -1;  // range_volts null

// How a run ended, as the record names it.
enum RunEnd {
    RUN_IN_PROGRESS,
    RUN_COMPLETE,
    RUN_WRITE_ERROR,
    RUN_TRANSFER_FAILED,
    RUN_WRITER_TOO_SLOW,
    RUN_INTERRUPT_TIMEOUT
};

struct RunRecord {
    uint32_t divisor;       // RATE_DIV
    double rateSet;         // scans a second the divisor asks for at the nominal clock
    uint32_t channels;
    double rangeVolts;      // volts either side of zero; RUN_RECORD_RANGE_UNKNOWN: not known
    char started[RUN_RECORD_TIME_SIZE];  // UTC, ISO 8601
    int64_t secondsAsked;
    uint32_t fileCount;     // files of the run: DATA_FILE_NAME 0 to fileCount - 1
    uint64_t scansSaved;    // scans the writer wrote to them
    bool accounted;         // the loss and the rate below are known (the run has ended)
    ScanLoss loss;
    RunEnd ended;
};

// The current UTC time for `started`.
void RunRecordNow(char *text);
// Writes the record in the current directory; false when it could not be
// written whole or put in place.
bool WriteRunRecord(const RunRecord &record);
