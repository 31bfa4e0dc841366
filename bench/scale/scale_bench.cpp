// How the cost grows with the work, through tavocore as entry C drives the
// board: each board scans channels 0 to 3 with the counting source and
// interrupts every 4096 words; a reader thread per board (time-critical, as
// entry C) waits on the event and calls Tavo_DMA_FROM_Buffer for the block.
//   - one board at 1024, 10,000, 100,000 and 1,000,000 scans/s;
//   - 1, 2 and 4 boards at 1,000,000 scans/s at once.
// Each point runs in rounds, a turn of the floor program (time-critical, as
// the readers and the boards' threads are) and a turn of the point, so that
// both see the same load. For each point: whole-process CPU per second of
// data and the median of the per-round ratios to the floor's with their
// spread, CPU per thread (boards' threads, readers) and wake-ups per block,
// cross-CPU interrupts per block, and the loss: words the boards' buffers
// overflowed, scans missing from what the readers got, interrupts that did
// not come within 2 s; and the longest gap between two blocks at a reader,
// to judge the loss by (a gap longer than the board's buffer lasts loses
// scans).
//
// Usage: scale_bench [--seconds S] [--rounds N]   (S of data per point, default 4, in N rounds, default 12)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <pthread.h>

#include "floor_program.h"
#include "korvane_sim.h"
#include "os_sync.h"
#include "tavocore.h"
#include "thread_usage.h"

namespace {

constexpr uint32_t kBlockWords = 4096;
constexpr uint32_t kScanWords = 4;
constexpr uint32_t kThresholdInterrupt = TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD);
constexpr int32_t kLocal = 0;
constexpr uint16_t kModel = 0x1234;

struct Reader {
    uint32_t board = 0;  // tavocore's number, 1 up
    OsEvent event = nullptr;
    NotifyRecord notify{};
    uint64_t blocks = 0;
    uint64_t missing = 0;
    uint64_t timeouts = 0;
    int64_t longestGapNs = 0;  // between two block arrivals
    std::vector<uint32_t> words;
};

void ReadBlocks(Reader *r, uint32_t divisor) {
    pthread_setname_np(pthread_self(), "reader");
    OsSetCurrentThreadPriority(OS_PRIORITY_TIME_CRITICAL);
    int32_t status = 0;
    Tavo_Write_Local32(r->board, &status, RATE_A, divisor);  // starts the scans
    uint64_t next = 0;
    int64_t last = 0;
    for (uint64_t n = 0; n < r->blocks; ++n) {
        if (OsWaitEvent(r->event, 2000) != OS_WAIT_SIGNALLED) {
            ++r->timeouts;
            continue;
        }
        const int64_t now = bench::NowNs();
        if (last != 0) r->longestGapNs = std::max(r->longestGapNs, now - last);
        last = now;
        if (Tavo_DMA_FROM_Buffer(r->board, 0, kBlockWords, r->words.data(), &status) != kBlockWords) continue;
        for (uint32_t i = 0; i < kBlockWords; i += kScanWords) {
            uint64_t scan = 0;
            for (uint32_t c = 0; c < kScanWords; ++c) scan |= uint64_t{r->words[i + c] & IN_SAMPLE_MASK} << (12 * c);
            if (scan > next) r->missing += scan - next;
            next = scan + 1;
        }
    }
    Tavo_Write_Local32(r->board, &status, RATE_A, divisor | RATE_DISABLE);
    OsSetCurrentThreadPriority(OS_PRIORITY_NORMAL);
}

struct Point {
    double cpuSeconds = 0;
    double dataSeconds = 0;
    uint64_t blocks = 0;  // all boards
    std::vector<double> ratios;
    bench::Roles roles;
    bench::CrossCpu cross;
    uint64_t overflowWords = 0;
    uint64_t missingScans = 0;
    uint64_t timeouts = 0;
    double longestGapMs = 0;
    bool ok = true;
};

// One turn of a point, added to `p`.
void Measure(uint32_t rate, uint32_t boards, double seconds, double floorPct, Point &p) {
    const std::vector<pid_t> tasks = bench::Tasks();
    KSim_ClearDevices();
    for (uint32_t i = 0; i < boards; ++i) {
        KSim_AddDevice(KSIM_PLX_VENDOR, kModel, 1, static_cast<uint8_t>(4 + i));
        KSim_SetTiming(static_cast<int32_t>(i), 1, 50);
        KSim_SetCountingSource(static_cast<int32_t>(i), 1);
    }
    static char list[TAVO_BOARD_LIST_SIZE];
    int32_t status = 0;
    if (Tavo_FindBoards(list, &status) < boards) {
        p.ok = false;
        return;
    }
    const uint32_t divisor = TAVO_RATE_CLOCK_HZ / rate;
    const uint64_t blocks = std::max<uint64_t>(1, static_cast<uint64_t>(seconds * rate * kScanWords / kBlockWords + 0.5));
    std::vector<Reader> readers(boards);
    for (uint32_t i = 0; i < boards; ++i) {
        Reader &r = readers[i];
        r.board = i + 1;
        r.blocks = blocks;
        r.words.resize(kBlockWords);
        r.event = OsCreateEvent();
        r.notify.Event = OsEventToRecord(r.event);
        Tavo_Get_Handle(&status, r.board);
        Tavo_Initialize(r.board, &status);
        while (Tavo_Read_Local32(r.board, &status, BCR) != BCR_INIT_DONE && status == 0) {
        }
        Tavo_Write_Local32(r.board, &status, SCAN_CNTRL,
                           Tavo_Read_Local32(r.board, &status, SCAN_CNTRL) & ~SCAN_SIZE_GROUP);
        Tavo_Write_Local32(r.board, &status, RATE_A, divisor | RATE_DISABLE);
        Tavo_Write_Local32(r.board, &status, IN_CNTRL, TAVO_FIELD_PREP(IN_THRESHOLD, kBlockWords));
        Tavo_Clear_Input_Buffer(r.board, &status);
        Tavo_EnableInterrupt(r.board, kThresholdInterrupt, kLocal, &status);
        Tavo_Register_Interrupt_Notify(r.board, &r.notify, kThresholdInterrupt, kLocal, &status);
        Tavo_Open_DMA_Channel(r.board, 0, &status);
    }
    if (status != 0) p.ok = false;
    bench::NameNewThreads(tasks, "board");

    const bench::Usage usage0 = bench::TakeUsage();
    const bench::CrossCpu cross0 = bench::ReadCrossCpu();
    std::vector<std::thread> threads;
    for (Reader &r : readers) threads.emplace_back(ReadBlocks, &r, divisor);
    for (std::thread &t : threads) t.join();
    const bench::Usage usage1 = bench::TakeUsage();
    p.cross += bench::ReadCrossCpu() - cross0;
    bench::Add(&p.roles, bench::Between(usage0, usage1, "reader"));

    const double dataSeconds = static_cast<double>(blocks) * kBlockWords / (static_cast<double>(rate) * kScanWords);
    p.cpuSeconds += usage1.process - usage0.process;
    p.dataSeconds += dataSeconds;
    p.blocks += blocks * boards;
    if (floorPct > 0) p.ratios.push_back(100.0 * (usage1.process - usage0.process) / dataSeconds / floorPct);
    for (uint32_t i = 0; i < boards; ++i) {
        Reader &r = readers[i];
        p.overflowWords += KSim_OverflowCount(static_cast<int32_t>(i));
        p.missingScans += r.missing;
        p.timeouts += r.timeouts;
        p.longestGapMs = std::max(p.longestGapMs, static_cast<double>(r.longestGapNs) / 1e6);
        Tavo_Cancel_Interrupt_Notify(r.board, &r.notify, &status);
        Tavo_DisableInterrupt(r.board, kThresholdInterrupt, kLocal, &status);
        Tavo_Close_DMA_Channel(r.board, 0, &status);
        Tavo_Close_Handle(r.board, &status);
        OsCloseEvent(r.event);
    }
}

// A point in rounds with the floor.
Point Rounds(uint32_t rate, uint32_t boards, double seconds, int rounds, bench::FloorSamples *floor) {
    Point p;
    const double turn = seconds / rounds;
    for (int round = 0; round < rounds && p.ok; ++round) {
        // The floor's turn as long as the point's: a whole block at the lowest rates.
        const double blockSeconds = kBlockWords / (static_cast<double>(rate) * kScanWords);
        const bench::FloorTurn f = bench::RunFloorSlice(std::max(turn, blockSeconds), floor);
        Measure(rate, boards, turn, f.CpuPct(), p);
    }
    return p;
}

void Print(const char *what, const Point &p, const bench::Floor &floor) {
    char ratio[48];
    const double cpuPct = 100.0 * p.cpuSeconds / p.dataSeconds;
    const auto blocks = static_cast<double>(p.blocks);
    std::printf("  %s CPU %6.2f%% of one core per second of data%s; lost: %llu words overflowed, %llu scans "
                "missing, %llu interrupt time-outs; longest gap between blocks %.1f ms%s\n",
                what, cpuPct, bench::Ratio(cpuPct, floor.cpuPct, ratio, sizeof ratio),
                static_cast<unsigned long long>(p.overflowWords), static_cast<unsigned long long>(p.missingScans),
                static_cast<unsigned long long>(p.timeouts), p.longestGapMs, p.ok ? "" : " (SET-UP FAILED)");
    bench::PrintSpread("    whole-process CPU per round", p.ratios);
    bench::PrintRoles("  per thread", p.roles, p.dataSeconds, blocks, {"board", "reader"});
    std::printf("      cross-CPU interrupts per block (whole machine): function call %.2f, rescheduling %.2f\n",
                static_cast<double>(p.cross.calls) / blocks, static_cast<double>(p.cross.resched) / blocks);
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 4;
    int rounds = 12;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    setenv("KORVANE_SIM_PANEL", "off", 0);  // no panel thread in the figures
    bench::NameThread(bench::ThisTid(), "main");
    KSim_Reset();
    std::printf("scale: %.0f s of data per point in %d rounds with the floor, through tavocore, one reader thread per "
                "board\n",
                seconds, rounds);
    const uint32_t rates[] = {1024, 10000, 100000, 1000000};
    bench::FloorSamples floorSamples;
    std::vector<std::pair<std::string, Point>> points;
    bool topOk = true;
    for (uint32_t rate : rates) {
        char what[64];
        std::snprintf(what, sizeof what, "1 board at %u scans/s:", rate);
        points.emplace_back(what, Rounds(rate, 1, seconds, rounds, &floorSamples));
        if (rate == 1000000) topOk = points.back().second.ok;
    }
    for (uint32_t boards : {2u, 4u}) {
        char what[64];
        std::snprintf(what, sizeof what, "%u boards at 1000000 scans/s:", boards);
        points.emplace_back(what, Rounds(1000000, boards, seconds, rounds, &floorSamples));
    }
    std::printf("== the floor's turns (time-critical: %s)\n", bench::TimeCriticalClass().c_str());
    const bench::Floor floor = bench::Summarize(floorSamples, true);
    std::printf("== the points\n");
    for (const auto &[what, p] : points) Print(what.c_str(), p, floor);
    KSim_Reset();
    return topOk ? 0 : 1;
}
