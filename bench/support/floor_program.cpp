/*
 * Runs the floor program, the baseline the other benchmarks are compared against: a timer thread
 * sets an event once per block period, and the calling thread waits on it, copies a 4096-word
 * block twice, and times each wake. RunFloorSlice adds one turn's samples into a FloorSamples, so
 * a caller can alternate floor turns with its own work. Summarize then turns all the collected
 * samples into a Floor and can print them. Shared holds the state both threads use.
 */
#include "floor_program.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os_sync.h"

namespace bench {

namespace {

constexpr size_t kBlockWords = 4096;
// One 4096-word block at 4,000,000 words a second: 4096 / 4e6 s = 1,024,000 ns.
constexpr int64_t kPeriodNs = 1024000;

struct Shared {
    OsEvent event = nullptr;
    uint64_t blocks = 0;
    // The timer stores this with release ordering just before each set, and the reader loads it
    // with acquire ordering, so a wake sees the time of the set that caused it.
    std::atomic<int64_t> lastSetNs{0};
    // Raised after the last tick, so the reader can stop even when several ticks merged into fewer
    // sets.
    std::atomic<bool> done{false};
    std::vector<double> lateUs;  // timer thread only
    // Written by the timer before it raises done; the reader reads it only after joining the
    // timer.
    Switches timerSwitches;
    // Set before the timer starts. Tick n is due at startNs + n * kPeriodNs, so an overshot sleep
    // does not push back later ticks.
    int64_t startNs = 0;
};

constexpr const char *kTimerName = "floor-timer";
constexpr const char *kReaderName = "floor-reader";

uint32_t TimerMain(void *raw) {
    auto *s = static_cast<Shared *>(raw);
    pthread_setname_np(pthread_self(), kTimerName);
    const Switches before = SwitchesOf(RUSAGE_THREAD);
    s->lateUs.reserve(s->blocks);
    for (uint64_t n = 1; n <= s->blocks; ++n) {
        // For example, n = 3 gives startNs + 3,072,000 ns.
        const int64_t due = s->startNs + static_cast<int64_t>(n) * kPeriodNs;
        const timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
        // Ticks already due after a stall are caught up at once; only a
        // sleep that overshot tells how late the host gave the CPU back.
        const bool sleeps = NowNs() < due;
        // Repeats an interrupted sleep. Because the deadline is absolute, a retry does not
        // lengthen the wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
        }
        const int64_t now = NowNs();
        if (sleeps) s->lateUs.push_back(static_cast<double>(now - due) / 1000.0);
        // The time is stored before the set, so the reader never loads a time older than the set
        // it woke from.
        s->lastSetNs.store(now, std::memory_order_release);
        OsSetEvent(s->event);
    }
    s->timerSwitches = SwitchesOf(RUSAGE_THREAD) - before;
    s->done.store(true, std::memory_order_release);
    // A last set wakes a reader that is still waiting for ticks that merged after a stall.
    OsSetEvent(s->event);
    return 0;
}

}  // namespace

// Raises the priority on a throwaway thread, so the caller's priority stays as it was. Reports
// SCHED_FIFO, or the nice value that resulted.
std::string TimeCriticalClass() {
    std::string name;
    std::thread probe([&name] {
        OsSetCurrentThreadPriority(OS_PRIORITY_TIME_CRITICAL);
        if (sched_getscheduler(0) == SCHED_FIFO) {
            name = "SCHED_FIFO";
        } else {
            name = "nice " + std::to_string(getpriority(PRIO_PROCESS, static_cast<id_t>(ThisTid())));
        }
    });
    probe.join();
    return name;
}

FloorTurn RunFloorSlice(double seconds, FloorSamples *acc, OsPriority priority) {
    Shared s;
    s.event = OsCreateEvent();
    // Truncates: any part-block left over from seconds is dropped.
    s.blocks = static_cast<uint64_t>(seconds / kBlockSeconds);
    std::vector<uint32_t> board(kBlockWords, 0x10000u), dma(kBlockWords), caller(kBlockWords);
    acc->latencyUs.reserve(acc->latencyUs.size() + s.blocks);

    const pid_t readerTid = ThisTid();
    // The reader is renamed so that the per-thread accounting finds it; the old name comes back at
    // the end of the turn.
    const std::string selfName = ThreadName(readerTid);
    NameThread(readerTid, kReaderName);
    OsSetCurrentThreadPriority(priority);
    const Usage usage0 = TakeUsage();
    const CrossCpu cross0 = ReadCrossCpu();
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const Switches self0 = SwitchesOf(RUSAGE_SELF);
    const Switches reader0 = SwitchesOf(RUSAGE_THREAD);
    s.startNs = NowNs();
    OsThread timer = OsCreateThread(TimerMain, &s);
    OsSetThreadPriority(timer, priority);
    for (uint64_t woken = 0; woken < s.blocks; ++woken) {
        const int64_t waitFrom = NowNs();
        // A wait that is not signalled ends the turn early.
        if (OsWaitEvent(s.event, 2000) != OS_WAIT_SIGNALLED) break;
        const int64_t woke = NowNs();
        const int64_t set = s.lastSetNs.load(std::memory_order_acquire);
        // Latency counts only when the set fell inside this wait. Otherwise the event was already
        // set when the wait began.
        if (set >= waitFrom && set <= woke)
            acc->latencyUs.push_back(static_cast<double>(woke - set) / 1000.0);
        else
            ++acc->alreadySet;
        std::memcpy(dma.data(), board.data(), kBlockWords * sizeof(uint32_t));
        std::memcpy(caller.data(), dma.data(), kBlockWords * sizeof(uint32_t));
        // Reads one copied word per block, so the two copies cannot be skipped.
        acc->check += caller[woken % kBlockWords];
        ++acc->woken;
        // Ticks merged into one set after a stall end the run early.
        if (s.done.load(std::memory_order_acquire)) break;
    }
    // Joined first, so lateUs and timerSwitches are complete before they are read.
    OsJoinThread(timer);
    const Switches reader = SwitchesOf(RUSAGE_THREAD) - reader0;
    const Switches self = SwitchesOf(RUSAGE_SELF) - self0;
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    acc->crossCpu += ReadCrossCpu() - cross0;
    Add(&acc->roles, Between(usage0, TakeUsage(), kTimerName));
    acc->cpuSeconds += cpu;
    OsSetCurrentThreadPriority(OS_PRIORITY_NORMAL);
    NameThread(readerTid, selfName.c_str());
    OsCloseEvent(s.event);
    acc->blocks += s.blocks;
    acc->lateUs.insert(acc->lateUs.end(), s.lateUs.begin(), s.lateUs.end());
    acc->timerWakes += s.timerSwitches.voluntary;
    acc->readerWakes += reader.voluntary;
    acc->processWakes += self.voluntary;
    acc->preempted += self.involuntary;
    return FloorTurn{cpu, static_cast<double>(s.blocks) * kBlockSeconds, s.blocks};
}

Floor Summarize(FloorSamples &acc, bool print) {
    const auto blocks = static_cast<double>(acc.blocks);
    const double data = blocks * kBlockSeconds;
    Floor f;
    // For example, 0.05 s of CPU over 10 s of data gives 0.5%.
    f.cpuPct = 100.0 * acc.cpuSeconds / data;
    f.stallMaxUs = Max(acc.lateUs);
    // Percentile reorders the vectors, which is why acc is taken by non-const reference.
    f.stallP99Us = Percentile(acc.lateUs, 0.99);
    f.medianUs = Percentile(acc.latencyUs, 0.5);
    f.p99Us = Percentile(acc.latencyUs, 0.99);
    f.wakesPerBlock = static_cast<double>(acc.processWakes) / blocks;
    if (!print) return f;
    std::printf("floor: %.2f s of data, %llu blocks (%llu woken, %llu found the event already set; check %llu)\n",
                data, static_cast<unsigned long long>(acc.blocks), static_cast<unsigned long long>(acc.woken),
                static_cast<unsigned long long>(acc.alreadySet), static_cast<unsigned long long>(acc.check % 10));
    std::printf("  CPU of the floor, whole process: %.1f%% of one core per second of data\n", f.cpuPct);
    std::printf("  wake-ups per block (voluntary context switches): timer %.2f, reader %.2f, process %.2f; "
                "preempted per block: %.2f\n",
                static_cast<double>(acc.timerWakes) / blocks, static_cast<double>(acc.readerWakes) / blocks,
                f.wakesPerBlock, static_cast<double>(acc.preempted) / blocks);
    std::printf("  set-to-wake latency: median %.1f us, 99th percentile %.1f us\n", f.medianUs, f.p99Us);
    std::printf("  cross-CPU interrupts per block (whole machine): function call %.2f, rescheduling %.2f\n",
                static_cast<double>(acc.crossCpu.calls) / blocks, static_cast<double>(acc.crossCpu.resched) / blocks);
    PrintRoles("per thread", acc.roles, data, blocks, {kTimerName, kReaderName});
    std::printf("  host stall profile (timer wake past its due time): 99th percentile %.1f us, max %.1f us\n",
                f.stallP99Us, f.stallMaxUs);
    return f;
}

Floor RunFloor(double seconds, bool print) {
    FloorSamples acc;
    RunFloorSlice(seconds, &acc);
    return Summarize(acc, print);
}

}  // namespace bench
