// The bench panel's cost, each figure against a reference measured in the
// same run:
//   - CPU time of the whole process per second while the board plays entry
//     8's square wave: without the panel (the reference), with the panel and
//     no browser, and with one page's stream read by curl (a separate
//     process, so its own CPU is not counted: what is left is the panel's);
//   - entry C at 1,000,000 scans a second (no saving) with the stream read
//     throughout: words lost to overflow and scans missing, against the same
//     run without the panel.
// Usage: panel_load_bench [seconds]   (each measurement; default 5)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_figures.h"
#include "console_virtual.h"
#include "korvane_sim.h"
#include "probe.h"

namespace {

constexpr int kRate = 1000000;
constexpr uint32_t kWaitMs = 60000;

// A page's stream of board 1, read by curl into nothing until stopped.
class Stream {
public:
    explicit Stream(int port) {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/boards/1/stream";
            execlp("curl", "curl", "-sN", "-o", "/dev/null", url.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Stream() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

bool OpenBoard() {
    KSim_Reset();
    KSim_SetTiming(0, 1, 50);
    vcon::Reset();
    ResetProbeGlobals();
    if (Tavo_FindBoards(BoardList, &ApiStatus) < 1) return false;
    Tavo_Get_Handle(&ApiStatus, 1);
    BoardNum = 1;
    return ApiStatus == 0;
}

void CloseBoard() {
    int32_t status = 0;
    Tavo_Close_Handle(1, &status);
}

// Entry 8's square wave (512 words, all four channels between 0x400 and
// 0xC00, 499 Hz at divisor 94), played by the board alone: the program's
// live register screen would cost more than what is measured here.
void PlaySquareWave() {
    int32_t status = 0;
    Tavo_Write_Local32(1, &status, RATE_B, RATE_DISABLE | 94u);
    Tavo_Write_Local32(1, &status, OUT_CNTRL, OUT_CLEAR);
    const uint32_t bcr = Tavo_Read_Local32(1, &status, BCR);
    Tavo_Write_Local32(1, &status, BCR, bcr | OUT_SIMULT);
    for (uint32_t n = 0; n < 512; ++n) {
        uint32_t word = (n & 3u) << 16 | (n < 256 ? 0x400u : 0xC00u);
        if ((n & 3u) == 3) word |= END_OF_FRAME;
        if (n == 511) word |= END_OF_BUFFER;
        Tavo_Write_Local32(1, &status, OUT_DATA, word);
    }
    Tavo_Write_Local32(1, &status, BCR, bcr | OUT_SIMULT | OUT_BUFFERED);
    Tavo_Write_Local32(1, &status, RATE_B, 94u);
}

// Share of one core the process used over `seconds` of the square wave,
// with `panel`: 0 none, 1 no browser, 2 one stream.
double SquareWaveLoad(int panel, double seconds) {
    if (!OpenBoard()) return -1;
    const int port = panel > 0 ? KSim_PanelStart(0) : 0;
    if (panel > 0 && port <= 0) return -1;
    PlaySquareWave();
    Stream *stream = panel == 2 ? new Stream(port) : nullptr;
    const double cpu0 = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = (static_cast<double>(bench::NowNs()) * 1e-9);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // the measured interval
    const double share = (bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / ((static_cast<double>(bench::NowNs()) * 1e-9) - wall0);
    delete stream;
    KSim_PanelStop();
    CloseBoard();
    return share;
}

struct EntryC {
    bool ok = false;
    uint64_t overflow = 0;
    uint64_t interrupts = 0;
};

// Entry C at the top rate for `seconds`, with a stream read throughout or
// without the panel.
EntryC RunEntryC(bool streaming, int seconds) {
    EntryC result;
    if (!OpenBoard()) return result;
    KSim_SetCountingSource(0, 1);
    const int port = streaming ? KSim_PanelStart(0) : 0;
    if (streaming && port <= 0) return result;
    Stream *stream = streaming ? new Stream(port) : nullptr;
    std::thread program([] { TestContinuousInput(); });
    bool ok = vcon::SendLine(std::to_string(kRate)) && vcon::SendLine(std::to_string(seconds)) &&
              vcon::WaitText("Write data to Disk ? Y or N", UINT16_MAX, UINT16_MAX, kWaitMs) && vcon::SendKey('N') &&
              vcon::WaitText("Data Collection Done", 19, 2, static_cast<uint32_t>(seconds + 60) * 1000);
    result.overflow = KSim_OverflowCount(0);
    result.interrupts = KSim_InterruptCount(0);
    if (!ok) std::fprintf(stderr, "panel_load_bench: entry C did not complete\n%s\n", vcon::Screen().c_str());
    vcon::SendKey(' ');
    program.join();
    delete stream;
    KSim_PanelStop();
    CloseBoard();
    result.ok = ok;
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    // Rounds in turn, so that the load of the machine falls on all three alike;
    // the median round of each.
    constexpr int kRounds = 3;
    double load[3][kRounds];
    for (int r = 0; r < kRounds; ++r)
        for (int panel = 0; panel < 3; ++panel) {
            load[panel][r] = SquareWaveLoad(panel, seconds);
            if (load[panel][r] < 0) {
                std::fprintf(stderr, "panel_load_bench: the board did not open\n");
                return 1;
            }
        }
    double median[3];
    for (int panel = 0; panel < 3; ++panel) {
        std::sort(load[panel], load[panel] + kRounds);
        median[panel] = load[panel][kRounds / 2];
    }
    const double none = median[0], idle = median[1], streaming = median[2];
    std::printf("entry 8's square wave playing, %d rounds of %d s, CPU of the whole process in %% of one core:\n",
                kRounds, seconds);
    std::printf("  without the panel (reference): %.3f%%\n", 100 * none);
    std::printf("  panel, no browser:             %.3f%%  panel's cost %+.3f%% (target < 0.5%%), ratio %.2f\n",
                100 * idle, 100 * (idle - none), idle / none);
    std::printf("  panel, one page streaming:     %.3f%%  panel's cost %+.3f%% (target < 3%%), ratio %.2f\n",
                100 * streaming, 100 * (streaming - none), streaming / none);

    const EntryC plain = RunEntryC(false, seconds);
    const EntryC streamed = RunEntryC(true, seconds);
    std::printf("entry C at %d scans/s for %d s (no saving), words lost to overflow:\n", kRate, seconds);
    std::printf("  without the panel (reference): %llu, %llu interrupts%s\n",
                static_cast<unsigned long long>(plain.overflow), static_cast<unsigned long long>(plain.interrupts),
                plain.ok ? "" : " (RUN FAILED)");
    std::printf("  one page streaming:            %llu, %llu interrupts%s (target 0)\n",
                static_cast<unsigned long long>(streamed.overflow),
                static_cast<unsigned long long>(streamed.interrupts), streamed.ok ? "" : " (RUN FAILED)");
    return plain.ok && streamed.ok && streamed.overflow == 0 ? 0 : 1;
}
