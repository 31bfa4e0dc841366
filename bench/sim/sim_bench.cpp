// The simulated board at 1,000,000 scans a second (4,000,000 words and about
// 977 threshold interrupts a second) drained through DMA by a reader woken
// by the threshold interrupt, 4096 words per wake, as the continuous
// acquisition reads it. Prints:
//   - the CPU time the simulation costs per simulated second: the board's
//     thread alone (process CPU minus the reader thread), and the whole
//     process (which adds the generation and copying that the reader's DMA
//     calls do inside korvane);
//   - the interrupt-to-wake latency: from the board setting the event to the
//     reader returning from its wait, median and 99th percentile, over the
//     wakes where the reader was already waiting when the event was set;
//   - the wake-ups per block of the board's thread and of the reader
//     (voluntary context switches, which do not depend on the load);
// each beside the floor program's figures, measured here in one-second turns
// with the board, so that both see the same load.
//
// Usage: sim_bench [seconds]   (default 10: ten turns of each)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "floor_program.h"
#include "korvane.h"
#include "korvane_sim.h"
#include "os_sync.h"
#include "tavocore_regs.h"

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

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 && argv[1][0] != '-' ? std::max(1, std::atoi(argv[1])) : 10;
    KSim_Reset();
    KSim_SetTiming(0, 1, 50);
    KSim_SetCountingSource(0, 1);

    Board b;
    DeviceKey key;
    std::memset(&key, 0xFF, sizeof key);
    if (!Check(PlxPci_DeviceFind(&key, 0), "find") || !Check(PlxPci_DeviceOpen(&key, &b.device), "open")) return 1;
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
    OsSetCurrentThreadPriority(OS_PRIORITY_TIME_CRITICAL);

    b.Write(SCAN_CNTRL, b.Read(SCAN_CNTRL) & ~SCAN_SIZE_GROUP);
    b.Write(RATE_A, (TAVO_RATE_CLOCK_HZ / kScansPerSecond) | RATE_DISABLE);
    b.Write(IN_CNTRL, kBlockWords | IN_CLEAR);
    b.Write(INT_CNTRL, TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD));

    // One-second turns: the floor, then the board, `seconds` times each.
    const uint64_t blocksPerTurn = uint64_t{kScansPerSecond} * kWordsPerScan / kBlockWords;
    const uint64_t blocks = blocksPerTurn * static_cast<uint64_t>(seconds);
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
    double wall = 0;
    double reader = 0;
    double process = 0;
    bench::Switches readerSwitches;
    bench::Switches self;
    for (int turn = 0; turn < seconds; ++turn) {
        bench::RunFloorSlice(1.0, &floorSamples);
        OsSetCurrentThreadPriority(OS_PRIORITY_TIME_CRITICAL);
        b.Write(IN_CNTRL, kBlockWords | IN_CLEAR);
        const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double reader0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const bench::Switches self0 = bench::SwitchesOf(RUSAGE_SELF);
        const bench::Switches readerSwitches0 = bench::SwitchesOf(RUSAGE_THREAD);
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
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        reader += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - reader0;
        process += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
        const bench::Switches r = bench::SwitchesOf(RUSAGE_THREAD) - readerSwitches0;
        const bench::Switches p = bench::SwitchesOf(RUSAGE_SELF) - self0;
        readerSwitches = {readerSwitches.voluntary + r.voluntary, readerSwitches.involuntary + r.involuntary};
        self = {self.voluntary + p.voluntary, self.involuntary + p.involuntary};
        b.Write(RATE_A, b.Read(RATE_A) | RATE_DISABLE);
        OsSetCurrentThreadPriority(OS_PRIORITY_NORMAL);
        scans += scan;
    }
    const bench::Floor floor = bench::Summarize(floorSamples, true);

    const double simulated = static_cast<double>(scans) / kScansPerSecond;
    std::printf("simulated %.2f s of 1,000,000 scans/s in %.2f s of wall time; %llu blocks of %u words, "
                "in one-second turns with the floor\n",
                simulated, wall, static_cast<unsigned long long>(blocks), kBlockWords);
    std::printf("overflowed words: %llu, wrong scans: %llu, interrupts raised: %llu\n",
                static_cast<unsigned long long>(KSim_OverflowCount(0)), static_cast<unsigned long long>(wrongScans),
                static_cast<unsigned long long>(KSim_InterruptCount(0)));
    char r1[48], r2[48], r3[48];
    const double cpuPct = 100.0 * process / simulated;
    std::printf("CPU per simulated second: whole process %.1f%% of one core%s; board thread %.1f%%, reader %.1f%%\n",
                cpuPct, bench::Ratio(cpuPct, floor.cpuPct, r1, sizeof r1), 100.0 * (process - reader) / simulated,
                100.0 * reader / simulated);
    const double median = Percentile(latencyUs, 0.5);
    const double p99 = Percentile(latencyUs, 0.99);
    std::printf("interrupt-to-wake latency over %zu wakes (%llu found the event already set): median %.1f us%s, "
                "99th percentile %.1f us%s\n",
                latencyUs.size(), static_cast<unsigned long long>(alreadySet), median,
                bench::Ratio(median, floor.medianUs, r2, sizeof r2), p99, bench::Ratio(p99, floor.p99Us, r3, sizeof r3));
    const auto perBlock = [&](uint64_t n) { return static_cast<double>(n) / static_cast<double>(blocks); };
    std::printf("wake-ups per block (voluntary context switches): board thread %.2f, reader %.2f, process %.2f "
                "(floor %.2f); preempted per block: %.2f\n",
                perBlock(self.voluntary - readerSwitches.voluntary), perBlock(readerSwitches.voluntary),
                perBlock(self.voluntary), floor.wakesPerBlock, perBlock(self.involuntary));

    Pelm_CancelNotification(&b.device, &notify);
    OsCloseEvent(event);
    PlxPci_DmaChannelClose(&b.device, 0);
    PlxPci_PhysicalMemoryUnmap(&b.device, &mem);
    PlxPci_PhysicalMemoryFree(&b.device, &mem);
    PlxPci_DeviceClose(&b.device);
    return 0;
}
