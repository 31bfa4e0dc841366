// The floor program alone (see floor_program.h). Prints its figures and, last,
// one line that tools/bench passes on to the other benchmarks:
//   floor-figures: --floor-cpu P --floor-p99 U --floor-median U --floor-wakes W
// Usage: floor_bench [seconds]   (default 10)
#include <cstdio>
#include <cstdlib>

#include "floor_program.h"

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const bench::Floor f = bench::RunFloor(seconds > 0 ? seconds : 10.0, true);
    std::printf("floor-figures: --floor-cpu %.3f --floor-p99 %.1f --floor-median %.1f --floor-wakes %.2f\n", f.cpuPct,
                f.p99Us, f.medianUs, f.wakesPerBlock);
    return 0;
}
