// The floor program alone (see floor_program.h), in both scheduling classes:
// normal priority, and the class the program gives its time-critical threads
// (SCHED_FIFO where allowed), in alternating one-second turns so that both
// see the same load. Prints each class's figures, the per-round ratio of the
// two, and last, the time-critical floor's figures in one line:
//   floor-figures: --floor-cpu P --floor-p99 U --floor-median U --floor-wakes W
// Usage: floor_bench [seconds]   (default 12: twelve turns of each class)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "floor_program.h"

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 12.0;
    const int rounds = std::max(1, static_cast<int>(std::lround(seconds > 0 ? seconds : 12.0)));
    bench::FloorSamples normal, critical;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const bench::FloorTurn n = bench::RunFloorSlice(1.0, &normal, OS_PRIORITY_NORMAL);
        const bench::FloorTurn c = bench::RunFloorSlice(1.0, &critical, OS_PRIORITY_TIME_CRITICAL);
        if (n.CpuPct() > 0) ratios.push_back(c.CpuPct() / n.CpuPct());
    }
    std::printf("== floor at normal priority\n");
    bench::Summarize(normal, true);
    std::printf("== floor at time-critical priority (%s), the reference of every other benchmark\n",
                bench::TimeCriticalClass().c_str());
    const bench::Floor f = bench::Summarize(critical, true);
    std::printf("classes compared, in the same rounds:\n");
    bench::PrintSpread("CPU of the time-critical floor", ratios, "the normal-priority floor's");
    std::printf("floor-figures: --floor-cpu %.3f --floor-p99 %.1f --floor-median %.1f --floor-wakes %.2f\n", f.cpuPct,
                f.p99Us, f.medianUs, f.wakesPerBlock);
    return 0;
}
