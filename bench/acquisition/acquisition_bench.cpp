// Runs the real entry C (TestContinuousInput) on the virtual console with the
// simulated board at 1,000,000 scans a second with saving, and reports:
//   - the CPU time of the whole process (acquisition, writer and simulated
//     board) per second of data, beside the floor program's from the same
//     run (given by tools/bench, or measured here first);
//   - the wake-ups per block of the whole process (voluntary context
//     switches, which do not depend on the load);
//   - whether the files hold every scan: the counting source numbers each
//     scan, so a scan missing from the files shows as a jump in the numbers.
// The writer's throughput against dd is writer_bench's: the 16 MB that one
// buffer puts into the page cache take too little time to compare.
//
// Usage: acquisition_bench [--seconds S] [--dir DIRECTORY] [--floor-cpu P ...]
//   S is the collection time entered (S + 1 one-second buffers are filled;
//   default 10). DIRECTORY is where the data files go (default a fresh
//   directory under the system's temporary directory); everything written
//   there is removed afterwards.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "console_virtual.h"
#include "counting_files.h"
#include "disk_writer.h"
#include "entry_c_board.h"
#include "floor_program.h"
#include "korvane_sim.h"
#include "probe.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 1000000;
constexpr uint64_t kBufferWords = static_cast<uint64_t>(kRate) * 4 / 4096 * 4096;

struct RunFigures {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    uint64_t wakes = 0;  // voluntary context switches of the process
    std::string ended;   // why the run ended early, from the screen
};

// One run of entry C on a freshly opened simulated board, answered through
// the virtual console.
bool RunEntryC(int seconds, bool save, RunFigures *figures) {
    if (!bench::OpenEntryCBoard()) return false;

    std::thread program([] { TestContinuousInput(); });
    // The save answer is typed once its prompt is up: the program throws
    // away keys typed before, with the time entry.
    bool ok = vcon::SendLine(std::to_string(kRate)) && vcon::SendLine(std::to_string(seconds)) &&
              vcon::WaitText("Write data to Disk ? Y or N");
    const double cpuStart = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wallStart = (static_cast<double>(bench::NowNs()) * 1e-9);
    const bench::Switches switchesStart = bench::SwitchesOf(RUSAGE_SELF);
    ok = ok && vcon::SendKey(save ? 'Y' : 'N');
    ok = ok && vcon::WaitText("Data Collection Started", 19, 2);
    ok = ok && vcon::WaitText("Data Collection Done", 19, 2, static_cast<uint32_t>(seconds + 60) * 1000);
    figures->cpuSeconds = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    figures->wallSeconds = (static_cast<double>(bench::NowNs()) * 1e-9) - wallStart;
    figures->wakes = (bench::SwitchesOf(RUSAGE_SELF) - switchesStart).voluntary;
    if (!ok) std::fprintf(stderr, "acquisition_bench: the run did not complete\n%s\n", vcon::Screen().c_str());
    const std::string screen = vcon::Screen();
    for (const char *early : {"Not fast enough - exiting", "Error... Interrupt Timeout", "Cannot continue"})
        if (screen.find(early) != std::string::npos) figures->ended = early;
    vcon::SendKey(' ');
    program.join();
    int32_t status = 0;
    Tavo_Close_Handle(1, &status);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    int seconds = 10;
    fs::path dir;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    }
    const uint64_t buffers = static_cast<uint64_t>(seconds) + 1;
    bench::Floor floor = bench::FloorFromArgs(argc, argv);
    if (!floor.known()) floor = bench::RunFloor(static_cast<double>(buffers), true);

    const bool ownDir = dir.empty();
    if (ownDir) dir = fs::temp_directory_path() / ("ovrin-acq-bench-" + std::to_string(getpid()));
    const fs::path runDir = dir / "run";
    fs::create_directories(runDir);
    const fs::path previous = fs::current_path();
    fs::current_path(runDir);
    RunFigures saving;
    const bool savedOk = RunEntryC(seconds, true, &saving);
    const bench::CountingFiles files = bench::CheckCountingFiles();
    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(ownDir ? dir : runDir, ignored);

    // The data the run acquired: what reached the files, and the gaps.
    const double dataSeconds = static_cast<double>(files.scans + files.missing) / kRate;
    std::printf("entry C at %d scans/s with saving: %llu buffers planned, %.2f s of data, %.2f s wall%s%s%s\n",
                kRate, static_cast<unsigned long long>(buffers), dataSeconds, saving.wallSeconds,
                savedOk ? "" : " (RUN FAILED)", saving.ended.empty() ? "" : "; ENDED EARLY: ", saving.ended.c_str());
    std::printf("  files: %llu scans of %llu expected, %llu missing, %llu without FIRST_CHAN\n",
                static_cast<unsigned long long>(files.scans),
                static_cast<unsigned long long>(buffers * kBufferWords / 4),
                static_cast<unsigned long long>(files.missing), static_cast<unsigned long long>(files.broken));
    char ratio[48];
    const double cpuPct = 100.0 * saving.cpuSeconds / dataSeconds;
    std::printf("  CPU time, whole process: %.3f s = %.1f%% of one core per second of data%s\n", saving.cpuSeconds,
                cpuPct, bench::Ratio(cpuPct, floor.cpuPct, ratio, sizeof ratio));
    std::printf("  wake-ups per block (voluntary context switches of the process): %.2f\n",
                static_cast<double>(saving.wakes) / (dataSeconds * kRate * 4 / 4096));
    return savedOk ? 0 : 1;
}
