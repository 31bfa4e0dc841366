// How the cost grows with the work, through tavocore as entry C drives the
// board: each board scans channels 0 to 3 with the counting source and
// interrupts every 4096 words; a reader thread per board (time-critical, as
// entry C) waits on the event and calls Tavo_DMA_FROM_Buffer for the block.
//   - one board at 1024, 10,000, 100,000 and 1,000,000 scans/s;
//   - 1, 2 and 4 boards at 1,000,000 scans/s at once.
// For each point: whole-process CPU per second of data (beside the floor's,
// given by tools/bench or measured here first), wake-ups per block, and the
// loss: words the boards' buffers overflowed, scans missing from what the
// readers got, interrupts that did not come within 2 s; and the longest gap
// between two blocks at a reader, to judge the loss by (a gap longer than
// the board's buffer lasts loses scans).
//
// Usage: scale_bench [--seconds S] [--floor-cpu P ...]   (S per point, default 4)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "floor_program.h"
#include "korvane_sim.h"
#include "os_sync.h"
#include "tavocore.h"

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
    double cpuPct = 0;
    double wakesPerBlock = 0;
    uint64_t overflowWords = 0;
    uint64_t missingScans = 0;
    uint64_t timeouts = 0;
    double longestGapMs = 0;
    bool ok = true;
};

Point Measure(uint32_t rate, uint32_t boards, double seconds) {
    KSim_ClearDevices();
    for (uint32_t i = 0; i < boards; ++i) {
        KSim_AddDevice(KSIM_PLX_VENDOR, kModel, 1, static_cast<uint8_t>(4 + i));
        KSim_SetTiming(static_cast<int32_t>(i), 1, 50);
        KSim_SetCountingSource(static_cast<int32_t>(i), 1);
    }
    Point p;
    static char list[TAVO_BOARD_LIST_SIZE];
    int32_t status = 0;
    if (Tavo_FindBoards(list, &status) < boards) {
        p.ok = false;
        return p;
    }
    const uint32_t divisor = TAVO_RATE_CLOCK_HZ / rate;
    const uint64_t blocks = static_cast<uint64_t>(seconds * rate * kScanWords / kBlockWords + 0.5);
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

    const double process0 = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const bench::Switches self0 = bench::SwitchesOf(RUSAGE_SELF);
    std::vector<std::thread> threads;
    for (Reader &r : readers) threads.emplace_back(ReadBlocks, &r, divisor);
    for (std::thread &t : threads) t.join();
    const double process = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    const bench::Switches self = bench::SwitchesOf(RUSAGE_SELF) - self0;

    const double dataSeconds = static_cast<double>(blocks) * kBlockWords / (static_cast<double>(rate) * kScanWords);
    p.cpuPct = 100.0 * process / dataSeconds;
    p.wakesPerBlock = static_cast<double>(self.voluntary) / static_cast<double>(blocks * boards);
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
    return p;
}

void Print(const char *what, const Point &p, const bench::Floor &floor) {
    char ratio[48];
    std::printf("  %-34s CPU %6.2f%% of one core per second of data%-22s wake-ups/block %.2f; "
                "lost: %llu words overflowed, %llu scans missing, %llu interrupt time-outs; "
                "longest gap between blocks %.1f ms%s\n",
                what, p.cpuPct, bench::Ratio(p.cpuPct, floor.cpuPct, ratio, sizeof ratio), p.wakesPerBlock,
                static_cast<unsigned long long>(p.overflowWords), static_cast<unsigned long long>(p.missingScans),
                static_cast<unsigned long long>(p.timeouts), p.longestGapMs,
                p.ok ? "" : " (SET-UP FAILED)");
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 4;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    bench::Floor floor = bench::FloorFromArgs(argc, argv);
    if (!floor.known()) floor = bench::RunFloor(seconds, true);

    KSim_Reset();
    std::printf("scale: %.0f s of data per point, through tavocore, one reader thread per board\n", seconds);
    const uint32_t rates[] = {1024, 10000, 100000, 1000000};
    Point top;
    for (uint32_t rate : rates) {
        char what[64];
        std::snprintf(what, sizeof what, "1 board at %u scans/s:", rate);
        const Point p = Measure(rate, 1, seconds);
        if (rate == 1000000) top = p;
        Print(what, p, floor);
    }
    for (uint32_t boards : {2u, 4u}) {
        char what[64];
        std::snprintf(what, sizeof what, "%u boards at 1000000 scans/s:", boards);
        Print(what, Measure(1000000, boards, seconds), floor);
    }
    KSim_Reset();
    return top.ok ? 0 : 1;
}
