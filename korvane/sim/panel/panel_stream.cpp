#include "panel_stream.h"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane_sim.h"
#include "panel_model.h"

namespace ksim::panel {

namespace {

// Entries read from the board at one time: its lock is held while they are
// copied, so the board's thread never waits long.
constexpr size_t kChunk = 16384;
// At most this many per event; a burst beyond it follows in the next ones.
constexpr size_t kMaxPerEvent = 16 * kChunk;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

BoardStream::BoardStream(int32_t device) : device_(device), t0Ns_(NowNs()) {
    // From the latest entry: the outputs as they are when the page connects.
    const uint64_t total = KSim_OutputRecordTotal(device);
    next_ = total > 0 ? total - 1 : 0;
}

std::string BoardStream::NextEvent() {
    using nlohmann::json;
    json samples = json::array();
    uint64_t lost = 0;
    bool restarted = false;
    std::vector<KSimOutputSample> chunk(kChunk);
    for (size_t sent = 0; sent < kMaxPerEvent;) {
        const size_t n = KSim_OutputRecordSince(device_, next_, chunk.data(), chunk.size());
        if (n == 0) break;
        if (chunk[0].Sequence < next_) restarted = true;  // the board was opened again
        else lost += chunk[0].Sequence - next_;           // dropped from the record before read
        for (size_t i = 0; i < n; ++i) {
            const KSimOutputSample &s = chunk[i];
            samples.push_back({s.TimeNs - t0Ns_, s.Code[0], s.Code[1], s.Code[2], s.Code[3]});
        }
        next_ = chunk[n - 1].Sequence + 1;
        sent += n;
        if (n < chunk.size()) break;
    }
    json event = {{"now", NowNs() - t0Ns_}, {"samples", std::move(samples)}, {"lost", lost},
                  {"restarted", restarted}, {"state", BoardState(device_)}};
    return "data: " + event.dump() + "\n\n";
}

}  // namespace ksim::panel
