// Runs the real entry C (TestContinuousInput) on the virtual console with the
// simulated board at 1,000,000 scans a second with saving, in rounds: a turn
// of the floor program (time-critical, as entry C's acquisition and the
// board's thread are) for as many seconds of data as the run makes, then one
// run of entry C. Reports:
//   - the CPU time of the whole process per second of data, and the median of
//     the per-round ratios to the floor's, with their spread;
//   - the CPU of the program's own threads (the acquisition, on the console
//     thread, and the disk writer) without the simulated board's thread:
//     what the program would cost beside a real board; per round against
//     the floor as well;
//   - per thread (the kernel's accounting): board, reader (entry C's console
//     thread), writer, and main (this benchmark's operator, typing and
//     watching the virtual console), with wake-ups per block;
//   - cross-CPU interrupts per block, beside the floor's, and the page
//     faults of the process while the runs went on;
//   - whether the files hold every scan: the counting source numbers each
//     scan, so a scan missing from the files shows as a jump in the numbers.
// CPU is counted from "Data Collection Started" (rate A about to start) to
// "Data Collection Done": the run itself, without the dialogue, the
// autocalibration and the writer's start.
// The writer's throughput against dd is writer_bench's.
//
// Usage: acquisition_bench [--rounds N] [--seconds S] [--dir DIRECTORY]
//   N rounds (default 12); S the collection time entered in each (S + 1
//   one-second buffers are filled; default 1). DIRECTORY is where the data
//   files go (default a fresh directory under the system's temporary
//   directory); everything written there is removed afterwards.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "thread_usage.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 1000000;
constexpr uint64_t kBufferWords = static_cast<uint64_t>(kRate) * 4 / 4096 * 4096;
constexpr double kBlocksPerSecond = kRate * 4.0 / 4096;

struct RunFigures {
    bench::Roles roles;
    bench::CrossCpu cross;
    double cpuSeconds = 0;  // whole process
    uint64_t pageFaults = 0;
    std::string ended;      // why the run ended early, from the screen
};

uint64_t MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_minflt);
}

// One run of entry C on a freshly opened simulated board, answered through
// the virtual console.
bool RunEntryC(int seconds, RunFigures *figures) {
    std::vector<pid_t> tasks = bench::Tasks();
    if (!bench::OpenEntryCBoard()) return false;
    bench::NameNewThreads(tasks, "board");

    std::thread program([] {
        pthread_setname_np(pthread_self(), "reader");
        TestContinuousInput();
    });
    // The save answer is typed once its prompt is up: the program throws
    // away keys typed before, with the time entry.
    bool ok = vcon::SendLine(std::to_string(kRate)) && vcon::SendLine(std::to_string(seconds)) &&
              vcon::WaitText("Write data to Disk ? Y or N");
    tasks = bench::Tasks();
    ok = ok && vcon::SendKey('Y');
    ok = ok && vcon::WaitText("Data Collection Started", 19, 2);
    bench::NameNewThreads(tasks, "writer");
    const bench::Usage usage0 = bench::TakeUsage();
    const bench::CrossCpu cross0 = bench::ReadCrossCpu();
    const uint64_t faults0 = MinorFaults();
    ok = ok && vcon::WaitText("Data Collection Done", 19, 2, static_cast<uint32_t>(seconds + 60) * 1000);
    const bench::Usage usage1 = bench::TakeUsage();
    figures->cross = bench::ReadCrossCpu() - cross0;
    figures->pageFaults = MinorFaults() - faults0;
    figures->roles = bench::Between(usage0, usage1, "writer");
    figures->cpuSeconds = usage1.process - usage0.process;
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

double Cpu(const bench::Roles &roles, const char *name) {
    const auto it = roles.find(name);
    return it == roles.end() ? 0 : it->second.cpu;
}

}  // namespace

int main(int argc, char **argv) {
    int seconds = 1;
    int rounds = 12;
    fs::path dir;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(0, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    }
    setenv("KORVANE_SIM_PANEL", "off", 0);  // no panel thread in the figures
    bench::NameThread(bench::ThisTid(), "main");
    const uint64_t buffers = static_cast<uint64_t>(seconds) + 1;

    const bool ownDir = dir.empty();
    if (ownDir) dir = fs::temp_directory_path() / ("ovrin-acq-bench-" + std::to_string(getpid()));
    const fs::path runDir = dir / "run";
    const fs::path previous = fs::current_path();

    bench::FloorSamples floorSamples;
    bench::Roles roles;
    bench::CrossCpu cross;
    std::vector<double> wholeRatios, ownRatios;
    bench::CountingFiles all;
    double cpuSeconds = 0;
    double dataSeconds = 0;
    uint64_t pageFaults = 0;
    bool ok = true;
    std::string ended;
    for (int round = 0; round < rounds && ok; ++round) {
        const bench::FloorTurn floor = bench::RunFloorSlice(static_cast<double>(buffers), &floorSamples);
        fs::create_directories(runDir);
        fs::current_path(runDir);
        RunFigures run;
        ok = RunEntryC(seconds, &run);
        const bench::CountingFiles files = bench::CheckCountingFiles();
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(runDir, ignored);
        if (!run.ended.empty()) ended = run.ended;
        all.scans += files.scans;
        all.missing += files.missing;
        all.broken += files.broken;
        const double data = static_cast<double>(files.scans + files.missing) / kRate;
        if (data <= 0) continue;
        dataSeconds += data;
        cpuSeconds += run.cpuSeconds;
        pageFaults += run.pageFaults;
        bench::Add(&roles, run.roles);
        cross += run.cross;
        const double floorPct = floor.CpuPct();
        if (floorPct <= 0) continue;
        wholeRatios.push_back(100.0 * run.cpuSeconds / data / floorPct);
        ownRatios.push_back(100.0 * (Cpu(run.roles, "reader") + Cpu(run.roles, "writer")) / data / floorPct);
    }
    if (ownDir) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::printf("== the floor's turns (time-critical: %s)\n", bench::TimeCriticalClass().c_str());
    const bench::Floor floor = bench::Summarize(floorSamples, true);
    const double blocks = dataSeconds * kBlocksPerSecond;
    std::printf("== entry C at %d scans/s with saving: %d rounds of %llu buffers, %.2f s of data%s%s%s\n", kRate,
                rounds, static_cast<unsigned long long>(buffers), dataSeconds, ok ? "" : " (RUN FAILED)",
                ended.empty() ? "" : "; ENDED EARLY: ", ended.c_str());
    std::printf("  files: %llu scans of %llu expected, %llu missing, %llu without FIRST_CHAN\n",
                static_cast<unsigned long long>(all.scans),
                static_cast<unsigned long long>(buffers * kBufferWords / 4 * static_cast<uint64_t>(rounds)),
                static_cast<unsigned long long>(all.missing), static_cast<unsigned long long>(all.broken));
    char ratio[48];
    const double cpuPct = 100.0 * cpuSeconds / dataSeconds;
    std::printf("  CPU time, whole process: %.3f s = %.1f%% of one core per second of data%s over all runs\n",
                cpuSeconds, cpuPct, bench::Ratio(cpuPct, floor.cpuPct, ratio, sizeof ratio));
    bench::PrintSpread("entry C with saving, whole-process CPU per round", wholeRatios);
    const double own = Cpu(roles, "reader") + Cpu(roles, "writer");
    std::printf("  CPU of the program's own threads (reader and writer, without the board's thread): %.1f%% of one "
                "core%s\n",
                100.0 * own / dataSeconds, bench::Ratio(100.0 * own / dataSeconds, floor.cpuPct, ratio, sizeof ratio));
    bench::PrintSpread("entry C's own threads, CPU per round", ownRatios);
    bench::PrintRoles("per thread", roles, dataSeconds, blocks, {"board", "reader", "writer", "main"});
    std::printf("  page faults while the runs went on: %.1f per run\n",
                static_cast<double>(pageFaults) / std::max(1, rounds));
    std::printf("  cross-CPU interrupts per block (whole machine): function call %.2f, rescheduling %.2f; floor: %.2f, "
                "%.2f\n",
                static_cast<double>(cross.calls) / blocks, static_cast<double>(cross.resched) / blocks,
                static_cast<double>(floorSamples.crossCpu.calls) / static_cast<double>(floorSamples.blocks),
                static_cast<double>(floorSamples.crossCpu.resched) / static_cast<double>(floorSamples.blocks));
    return ok ? 0 : 1;
}
