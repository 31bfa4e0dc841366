// The floor: the least a process can do to move the simulated board's data
// at its top rate. A thread wakes on an absolute timer once a block period
// (4096 words at 4,000,000 words a second: 1.024 ms, 977 times a second) and
// sets an auto-reset event of the operating-system layer; a reader waiting
// on that event copies two 16 KiB blocks per wake, as a DMA transfer and
// the library's copy to the caller would. Both threads run at time-critical
// priority, as the board's thread and the acquisition do, or both at normal
// priority: the floor of each scheduling class.
#pragma once

#include <string>
#include <vector>

#include "bench_figures.h"
#include "os_sync.h"
#include "thread_usage.h"

namespace bench {

constexpr double kBlockSeconds = 4096.0 / 4000000.0;

// What slices of the floor measured, added up.
struct FloorSamples {
    std::vector<double> latencyUs;  // set-to-wake, where the reader waited
    std::vector<double> lateUs;     // how late the timer woke
    double cpuSeconds = 0;
    uint64_t blocks = 0, woken = 0, alreadySet = 0, check = 0;
    uint64_t timerWakes = 0, readerWakes = 0, processWakes = 0, preempted = 0;
    CrossCpu crossCpu;
    Roles roles;  // floor-timer, floor-reader, and whatever else ran meanwhile
};

// One slice of the floor: what a benchmark's round divides by.
struct FloorTurn {
    double cpuSeconds = 0;   // whole process
    double dataSeconds = 0;  // blocks times the block period
    uint64_t blocks = 0;
    double CpuPct() const { return dataSeconds > 0 ? 100.0 * cpuSeconds / dataSeconds : 0; }
};

// Runs the floor for `seconds` with both threads at `priority` and adds what
// it measured to `acc`: a benchmark can take turns with the floor, so that
// both see the same load. The calling thread is the reader; it returns to
// normal priority after.
FloorTurn RunFloorSlice(double seconds, FloorSamples *acc, OsPriority priority = OS_PRIORITY_TIME_CRITICAL);

// The scheduling class OS_PRIORITY_TIME_CRITICAL gives a thread of this
// process: "SCHED_FIFO" where real-time scheduling is allowed, else the nice
// value it fell back to.
std::string TimeCriticalClass();
// The figures of the slices; prints them when `print`. Reorders the samples.
Floor Summarize(FloorSamples &acc, bool print);

// Runs the floor for `seconds` and prints what it measured when `print`.
Floor RunFloor(double seconds, bool print);

}  // namespace bench
