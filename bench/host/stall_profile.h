// The host's scheduling stalls, measured beside whatever else runs: a thread
// that asks to sleep 0.5 ms, again and again, and records by how much each
// sleep overshot. On a virtual machine whose host takes the CPUs away now
// and then, the tail of this profile is what any loss or latency figure of
// the same run has to be read against.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace bench {

class StallProfile {
public:
    static constexpr auto kSleep = std::chrono::microseconds(500);
    static constexpr double kLongMs = 16.0;  // counted apart: stalls a 2 ms buffer cannot cover eightfold

    void Start() {
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // One line: sleeps, overshoot p50, p99, p99.9 and max, stalls over 16 ms.
    void Print(const char *label) {
        std::vector<double> ms = overshootMs_;
        if (ms.empty()) {
            std::printf("%s: no sample\n", label);
            return;
        }
        std::sort(ms.begin(), ms.end());
        auto at = [&ms](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
        const auto longStalls = static_cast<size_t>(
            ms.end() - std::upper_bound(ms.begin(), ms.end(), kLongMs));
        std::printf("%s: %zu sleeps of 0.5 ms over %.1f s; overshoot p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, "
                    "max %.1f ms; %zu stalls over %.0f ms\n",
                    label, ms.size(), seconds_, at(0.5), at(0.99), at(0.999), ms.back(), longStalls, kLongMs);
    }
    double MaxMs() const {
        return overshootMs_.empty() ? 0 : *std::max_element(overshootMs_.begin(), overshootMs_.end());
    }

private:
    void Run() {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        while (!stop_) {
            const auto before = Clock::now();
            std::this_thread::sleep_for(kSleep);
            const auto slept = Clock::now() - before;
            overshootMs_.push_back(std::chrono::duration<double, std::milli>(slept - kSleep).count());
        }
        seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<double> overshootMs_;
    double seconds_ = 0;
};

}  // namespace bench
