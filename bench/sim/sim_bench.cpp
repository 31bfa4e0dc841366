// The simulated board at 1,000,000 scans a second (4,000,000 words and about
// 977 threshold interrupts a second) drained through DMA by a reader woken
// by the threshold interrupt, 4096 words per wake, as the continuous
// acquisition reads it. In rounds, each a turn of the floor program and a
// turn of the board (one second each by default), both with their threads
// at time-critical priority, so that both see the same load. Prints:
//   - the CPU time per simulated second of the whole process, and the median
//     of the per-round ratios to the floor's, with their spread;
//   - per thread (the kernel's accounting): the board's thread and the
//     reader, with their wake-ups per block;
//   - the interrupt-to-wake latency: from the board setting the event to the
//     reader returning from its wait, median and 99th percentile, over the
//     wakes where the reader was already waiting when the event was set,
//     beside the floor's set-to-wake latency;
//   - the cross-CPU interrupts per block (function call and rescheduling, the
//     whole machine's), beside the floor's;
//   - lost or wrong scans.
// --load N runs N CPU-bound processes at normal priority beside it all.
//
// Usage: sim_bench [rounds] [--turn S] [--load N]   (default 12 rounds of 1 s turns)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "busy_load.h"
#include "floor_program.h"
#include "korvane.h"
#include "korvane_sim.h"
#include "os_sync.h"
#include "tavocore_regs.h"
#include "thread_usage.h"

namespace {

constexpr uint32_t kScansPerSecond = 1000000;
constexpr uint32_t kBlockWords = 4096;
constexpr uint32_t kWordsPerScan = 4;

using bench::CpuSeconds;
using bench::NowNs;
using bench::Percentile;

bool Check(KvStatus status, const char *what) {
    if (status == KvSuccess) return true;
    std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(status));
    return false;
}

struct Board {
    DeviceObject device{};
    bool Write(uint32_t offset, uint32_t value) {
        return Check(PlxPci_PciBarSpaceWrite(&device, KV_BAR_REGISTERS, offset, &value, 4, KV_ACCESS_32BIT, 0),
                     "register write");
    }
    uint32_t Read(uint32_t offset) {
        uint32_t value = 0;
        Check(PlxPci_PciBarSpaceRead(&device, KV_BAR_REGISTERS, offset, &value, 4, KV_ACCESS_32BIT, 0),
              "register read");
        return value;
    }
};

double Option(int argc, char **argv, const char *name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 && argv[1][0] != '-' ? std::max(1, std::atoi(argv[1])) : 12;
    const double turn = std::max(0.1, Option(argc, argv, "--turn", 1.0));
    const bench::BusyLoad load(static_cast<int>(Option(argc, argv, "--load", 0)));
    setenv("KORVANE_SIM_PANEL", "off", 0);  // no panel thread in the figures
    KSim_Reset();
    KSim_SetTiming(0, 1, 50);
    KSim_SetCountingSource(0, 1);

    Board b;
    DeviceKey key;
    std::memset(&key, 0xFF, sizeof key);
    const std::vector<pid_t> before = bench::Tasks();
    if (!Check(PlxPci_DeviceFind(&key, 0), "find") || !Check(PlxPci_DeviceOpen(&key, &b.device), "open")) return 1;
    bench::NameNewThreads(before, "board");
    bench::NameThread(bench::ThisTid(), "reader");
    PhysMemDesc mem{};
    mem.Size = kBlockWords * 4;
    DmaChannelProps props{{0x13, 0x60, 0x00}};
    if (!Check(PlxPci_PhysicalMemoryAllocate(&b.device, &mem, 0), "allocate") ||
        !Check(PlxPci_PhysicalMemoryMap(&b.device, &mem), "map") ||
        !Check(PlxPci_DmaChannelOpen(&b.device, 0, &props), "DMA channel"))
        return 1;

    b.Write(BCR, BOARD_INIT);
    while (b.Read(BCR) != BCR_INIT_DONE) {
    }
    OsEvent event = OsCreateEvent();
    NotifyRecord notify{};
    notify.Event = OsEventToRecord(event);
    InterruptRecord sources{};
    sources.Flags = KV_INT_ENABLE | KV_INT_LOCAL;
    Check(PlxPci_InterruptEnable(&b.device, &sources), "interrupt enable");
    sources.Flags = KV_INT_LOCAL;
    Check(Pelm_RegisterForNotification(&b.device, &sources, &notify), "notification");

    b.Write(SCAN_CNTRL, b.Read(SCAN_CNTRL) & ~SCAN_SIZE_GROUP);
    b.Write(RATE_A, (TAVO_RATE_CLOCK_HZ / kScansPerSecond) | RATE_DISABLE);
    b.Write(IN_CNTRL, kBlockWords | IN_CLEAR);
    b.Write(INT_CNTRL, TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD));

    const uint64_t blocksPerTurn =
        static_cast<uint64_t>(turn * kScansPerSecond * kWordsPerScan / kBlockWords + 0.5);
    const uint64_t blocks = blocksPerTurn * static_cast<uint64_t>(rounds);
    std::vector<double> latencyUs;
    latencyUs.reserve(blocks);
    uint64_t alreadySet = 0;
    uint64_t wrongScans = 0;
    uint64_t scans = 0;
    DmaTransferParams params{};
    params.BusAddr = static_cast<uint32_t>(mem.BusAddr);
    params.LocalAddr = IN_DATA;
    params.ByteCount = kBlockWords * 4;
    params.Flags = KV_DMA_LOCAL_TO_HOST;
    const auto *words = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(mem.UserAddr));

    bench::FloorSamples floorSamples;
    std::vector<double> cpuRatios, p99Ratios;
    bench::Roles roles;
    bench::CrossCpu cross;
    double wall = 0;
    double process = 0;
    for (int round = 0; round < rounds; ++round) {
        const size_t floorFrom = floorSamples.latencyUs.size();
        const bench::FloorTurn floorTurn = bench::RunFloorSlice(turn, &floorSamples);
        std::vector<double> floorRound(floorSamples.latencyUs.begin() + static_cast<std::ptrdiff_t>(floorFrom),
                                       floorSamples.latencyUs.end());
        OsSetCurrentThreadPriority(OS_PRIORITY_TIME_CRITICAL);
        b.Write(IN_CNTRL, kBlockWords | IN_CLEAR);
        const size_t from = latencyUs.size();
        const bench::Usage usage0 = bench::TakeUsage();
        const bench::CrossCpu cross0 = bench::ReadCrossCpu();
        const auto wall0 = std::chrono::steady_clock::now();
        b.Write(RATE_A, b.Read(RATE_A) & ~static_cast<uint32_t>(RATE_DISABLE));
        uint64_t scan = 0;  // the counting source counts from each start
        for (uint64_t n = 0; n < blocksPerTurn; ++n) {
            const int64_t waitFrom = NowNs();
            if (OsWaitEvent(event, 2000) != OS_WAIT_SIGNALLED) {
                std::fprintf(stderr, "interrupt time-out at block %llu\n", static_cast<unsigned long long>(n));
                return 1;
            }
            const int64_t woke = NowNs();
            const int64_t raised = KSim_LastInterruptTime(0);
            if (raised >= waitFrom && raised <= woke)
                latencyUs.push_back(static_cast<double>(woke - raised) / 1000.0);
            else
                ++alreadySet;
            if (!Check(PlxPci_DmaTransferBlock(&b.device, 0, &params, 2000), "DMA")) return 1;
            for (uint32_t i = 0; i < kBlockWords; i += kWordsPerScan, ++scan)
                if (words[i] != ((scan & IN_SAMPLE_MASK) | FIRST_CHAN)) ++wrongScans;
        }
        const bench::Usage usage1 = bench::TakeUsage();
        cross += bench::ReadCrossCpu() - cross0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const bench::Roles turnRoles = bench::Between(usage0, usage1, "ended");
        bench::Add(&roles, turnRoles);
        const double turnCpu = usage1.process - usage0.process;
        process += turnCpu;
        b.Write(RATE_A, b.Read(RATE_A) | RATE_DISABLE);
        OsSetCurrentThreadPriority(OS_PRIORITY_NORMAL);
        scans += scan;
        const double turnPct = 100.0 * turnCpu / (static_cast<double>(scan) / kScansPerSecond);
        if (floorTurn.CpuPct() > 0) cpuRatios.push_back(turnPct / floorTurn.CpuPct());
        std::vector<double> board(latencyUs.begin() + static_cast<std::ptrdiff_t>(from), latencyUs.end());
        const double floorP99 = Percentile(floorRound, 0.99);
        if (floorP99 > 0 && !board.empty()) p99Ratios.push_back(Percentile(board, 0.99) / floorP99);
    }
    std::printf("== the floor's turns (time-critical: %s)\n", bench::TimeCriticalClass().c_str());
    const bench::Floor floor = bench::Summarize(floorSamples, true);

    const double simulated = static_cast<double>(scans) / kScansPerSecond;
    const auto dBlocks = static_cast<double>(blocks);
    std::printf("== the board's turns\nsimulated %.2f s of 1,000,000 scans/s in %.2f s of wall time; %llu blocks of %u "
                "words, in %d rounds of %.1f s turns with the floor%s\n",
                simulated, wall, static_cast<unsigned long long>(blocks), kBlockWords, rounds, turn,
                load.Count() > 0 ? "" : ", no other load");
    if (load.Count() > 0) std::printf("beside %d CPU-bound processes at normal priority\n", load.Count());
    std::printf("overflowed words: %llu, wrong scans: %llu, interrupts raised: %llu\n",
                static_cast<unsigned long long>(KSim_OverflowCount(0)), static_cast<unsigned long long>(wrongScans),
                static_cast<unsigned long long>(KSim_InterruptCount(0)));
    char r1[48], r2[48], r3[48];
    const double cpuPct = 100.0 * process / simulated;
    std::printf("CPU per simulated second, whole process: %.1f%% of one core%s over all turns\n", cpuPct,
                bench::Ratio(cpuPct, floor.cpuPct, r1, sizeof r1));
    bench::PrintSpread("sim_bench whole-process CPU per round", cpuRatios);
    bench::PrintRoles("per thread", roles, simulated, dBlocks, {"board", "reader"});
    const double median = Percentile(latencyUs, 0.5);
    const double p99 = Percentile(latencyUs, 0.99);
    std::printf("interrupt-to-wake latency over %zu wakes (%llu found the event already set): median %.1f us%s, "
                "99th percentile %.1f us%s\n",
                latencyUs.size(), static_cast<unsigned long long>(alreadySet), median,
                bench::Ratio(median, floor.medianUs, r2, sizeof r2), p99, bench::Ratio(p99, floor.p99Us, r3, sizeof r3));
    bench::PrintSpread("sim_bench wake latency p99 per round", p99Ratios);
    std::printf("cross-CPU interrupts per block (whole machine): function call %.2f, rescheduling %.2f; "
                "floor: %.2f, %.2f\n",
                static_cast<double>(cross.calls) / dBlocks, static_cast<double>(cross.resched) / dBlocks,
                static_cast<double>(floorSamples.crossCpu.calls) / static_cast<double>(floorSamples.blocks),
                static_cast<double>(floorSamples.crossCpu.resched) / static_cast<double>(floorSamples.blocks));

    Pelm_CancelNotification(&b.device, &notify);
    OsCloseEvent(event);
    PlxPci_DmaChannelClose(&b.device, 0);
    PlxPci_PhysicalMemoryUnmap(&b.device, &mem);
    PlxPci_PhysicalMemoryFree(&b.device, &mem);
    PlxPci_DeviceClose(&b.device);
    return 0;
}
