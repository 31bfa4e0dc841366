// The live stream of one board: Server-Sent Events, 25 a second, each with
// the board's state and every output record entry since the last one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ksim::panel {

constexpr auto kStreamPeriodMs = 40;

class BoardStream {
public:
    explicit BoardStream(int32_t device);
    // The next event, ready to send ("data: ...\n\n").
    std::string NextEvent();

private:
    int32_t device_;
    uint64_t next_;   // sequence number of the next record entry to send
    int64_t t0Ns_;    // times in an event count from here
};

}  // namespace ksim::panel
