// What every benchmark measures the same way: CPU time, context switches
// (wake-ups) per thread and for the process, percentiles, and the figures of
// the floor program that the others are stated against.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

inline double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Context switches of the calling thread (RUSAGE_THREAD) or of the whole
// process, dead threads included (RUSAGE_SELF). A voluntary switch is a
// wait that blocked: one wake-up each. These counts do not depend on how
// loaded the machine is; involuntary ones do (preemption).
struct Switches {
    uint64_t voluntary = 0;
    uint64_t involuntary = 0;
    Switches operator-(const Switches &o) const { return {voluntary - o.voluntary, involuntary - o.involuntary}; }
};

inline Switches SwitchesOf(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return {static_cast<uint64_t>(usage.ru_nvcsw), static_cast<uint64_t>(usage.ru_nivcsw)};
}

// Nearest-rank percentile; reorders `v`.
inline double Percentile(std::vector<double> &v, double p) {
    if (v.empty()) return 0;
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    return v[i];
}

inline double Max(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The floor program's figures, measured in the same run.
struct Floor {
    double cpuPct = 0;      // whole process, % of one core
    double medianUs = 0;    // set-to-wake latency
    double p99Us = 0;
    double stallP99Us = 0;  // how late the timer woke: the host's stall profile
    double stallMaxUs = 0;
    double wakesPerBlock = 0;
    bool known() const { return cpuPct > 0; }
};

// Per-round ratios to the floor: their median, and how far they spread.
struct Spread {
    double median = 0;
    double lowQuartile = 0;
    double highQuartile = 0;
    double min = 0;
    double max = 0;
    size_t rounds = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
    Spread s;
    s.rounds = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const auto at = [&v](double q) {
        // Linear between the nearest ranks, so that 12 rounds give a median
        // halfway between the sixth and the seventh.
        const double pos = q * static_cast<double>(v.size() - 1);
        const size_t i = static_cast<size_t>(pos);
        const double f = pos - static_cast<double>(i);
        return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
    };
    s.median = at(0.5);
    s.lowQuartile = at(0.25);
    s.highQuartile = at(0.75);
    s.min = v.front();
    s.max = v.back();
    return s;
}

// "median 1.12x the floor (quartiles 1.05-1.20, range 0.98-1.40, 12 rounds)"
inline void PrintSpread(const char *what, const std::vector<double> &ratios, const char *of = "the floor") {
    const Spread s = SpreadOf(ratios);
    std::printf("  %s: median %.2fx %s (quartiles %.2f-%.2f, range %.2f-%.2f, %zu rounds)\n", what, s.median, of,
                s.lowQuartile, s.highQuartile, s.min, s.max, s.rounds);
}

// "(1.12x the floor)", or nothing when the floor is not known.
inline const char *Ratio(double value, double floor, char *text, size_t size) {
    if (floor <= 0) {
        text[0] = '\0';
    } else {
        std::snprintf(text, size, " (%.2fx the floor)", value / floor);
    }
    return text;
}

}  // namespace bench
