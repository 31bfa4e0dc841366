// Entry C as an operator runs it, for minutes: the real TestContinuousInput
// on the virtual console, the simulated board as shipped (its default input
// buffer) with the counting source, 1,000,000 scans a second, saving.
// Reports, for the one run:
//   - scans made by the board (up to the last scan in the files, by the
//     counting source's numbers), scans in the files, scans missing from them
//     (the gaps in the numbering), and the words the board itself counted as
//     overflowed;
//   - the loss the program reported on the screen, if any;
//   - the CPU time of the whole process per second of data;
//   - the host's stall profile (a thread sleeping 0.5 ms in a loop) measured
//     beside the run.
// With --load N, N processes spin at normal priority beside the run (apart,
// so that the CPU figure stays the program's): the acquisition runs
// time-critical and the writer at the lowest priority, as the program sets
// them.
//
// Usage: soak_bench [--minutes M] [--seconds S] [--load N] [--dir DIRECTORY]
//   default 10 minutes, no load; --seconds overrides the minutes. The data
//   files go to DIRECTORY (default a fresh one under the temporary
//   directory) and are removed afterwards.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
#include "korvane_sim.h"
#include "probe.h"
#include "stall_profile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 1000000;

// The loss line of the screen, or "none".
std::string ReportedLoss(const std::string &text) {
    const size_t at = text.find("DATA LOST: ");
    if (at == std::string::npos) return "none";
    std::string line = text.substr(at, text.find('\n', at) - at);
    const size_t when = text.find("Lost in second", at);
    if (when != std::string::npos) line += "; " + text.substr(when, text.find('\n', when) - when);
    for (char &c : line)
        if (static_cast<unsigned char>(c) == 0xF1) c = '~';  // the plus-minus sign of the console
    return line;
}

// Why the run ended before its time, from the screen; "" when it did not.
std::string EarlyEnd(const std::string &text) {
    const char *reasons[] = {"Not fast enough - exiting", "Interrupt Timeout", "DMA Transfer Failed",
                             "Error writing file"};
    std::string found;
    for (const char *reason : reasons)
        if (text.find(reason) != std::string::npos) found += std::string(found.empty() ? "" : "; ") + reason;
    return found;
}

}  // namespace

int main(int argc, char **argv) {
    int seconds = 600;
    int load = 0;
    fs::path dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0) seconds = std::atoi(argv[i + 1]) * 60;
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--load") == 0) load = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    }
    const bool ownDir = dir.empty();
    if (ownDir) dir = fs::temp_directory_path() / ("ovrin-soak-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path previous = fs::current_path();
    fs::current_path(dir);

    if (!bench::OpenEntryCBoard()) {
        std::fprintf(stderr, "soak_bench: no simulated board\n");
        return 1;
    }

    std::vector<pid_t> spinners;
    bench::StallProfile stalls;
    std::thread program([] { TestContinuousInput(); });
    bool ok = vcon::SendLine(std::to_string(kRate)) && vcon::SendLine(std::to_string(seconds)) &&
              vcon::WaitText("Write data to Disk ? Y or N");
    for (int i = 0; i < load; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            volatile uint64_t spin = 0;
            for (;;) spin = spin + 1;
        }
        if (child > 0) spinners.push_back(child);
    }
    stalls.Start();
    const double cpuStart = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wallStart = std::chrono::steady_clock::now();
    ok = ok && vcon::SendKey('Y');
    ok = ok && vcon::WaitText("Data Collection Done", 19, 2, static_cast<uint32_t>(seconds + 120) * 1000);
    const double cpu = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    stalls.Stop();
    for (const pid_t child : spinners) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    const std::string screen = vcon::DirectText();
    if (!ok) std::fprintf(stderr, "soak_bench: the run did not complete\n%s\n", vcon::Screen().c_str());
    vcon::SendKey(' ');
    program.join();
    const uint64_t overflowWords = KSim_OverflowCount(0);
    int32_t status = 0;
    Tavo_Close_Handle(1, &status);

    const bench::CountingFiles files = bench::CheckCountingFiles();
    fs::current_path(previous);
    std::error_code ignored;
    if (ownDir) fs::remove_all(dir, ignored);

    const double dataSeconds = static_cast<double>(files.next) / kRate;
    std::printf("soak: entry C, %d scans/s, saving, %d s entered (%.1f s of scans, %.1f s wall), %d busy process%s "
                "beside%s\n",
                kRate, seconds, dataSeconds, wall, load, load == 1 ? "" : "es", ok ? "" : " (RUN FAILED)");
    std::printf("  scans made (to the last in the files) %llu, in the files %llu, missing from the files %llu in %llu "
                "gaps, out of place %llu\n",
                static_cast<unsigned long long>(files.next), static_cast<unsigned long long>(files.scans),
                static_cast<unsigned long long>(files.missing), static_cast<unsigned long long>(files.gaps),
                static_cast<unsigned long long>(files.broken));
    std::printf("  board's own overflow count: %llu words = %llu scans\n",
                static_cast<unsigned long long>(overflowWords), static_cast<unsigned long long>(overflowWords / 4));
    std::printf("  loss the program reported: %s\n", ReportedLoss(screen).c_str());
    const std::string early = EarlyEnd(screen);
    std::printf("  run ended early: %s\n", early.empty() ? "no" : early.c_str());
    std::printf("  CPU time, whole process: %.1f s = %.1f%% of one core per second of data\n", cpu,
                dataSeconds > 0 ? 100.0 * cpu / dataSeconds : 0.0);
    stalls.Print("  host stalls beside the run");
    return ok ? 0 : 1;
}
