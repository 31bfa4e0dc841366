// tavocore for Python against entry C, in the same run, on the simulated
// board at 1,000,000 scans a second with the counting source:
//   1. the real entry C (TestContinuousInput) on the virtual console,
//      without saving: S + 1 one-second buffers counted;
//   2. a child process of Debian's python3 running acquire(1000000, S)
//      (acquire_bench.py), every scan checked;
// and states the whole-process CPU of each per second of data, and their
// ratio. The child's figure is its CPU from its start to the end of the
// acquisition (the interpreter's start and numpy's import included, the
// check of the scans after it not); its CPU over the acquisition alone, and
// the whole child's with the check, are printed beside it.
// Usage: python_bench [--seconds S]   (default 10)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench_figures.h"
#include "console_virtual.h"
#include "entry_c_board.h"
#include "korvane_sim.h"
#include "probe.h"

namespace {

constexpr int kRate = 1000000;
constexpr double kBufferScans = static_cast<double>(kRate) * 4 / 4096 * 4096 / 4;

struct EntryC {
    bool ok = false;
    bool lost = false;
    double cpuSeconds = 0;
    double dataSeconds = 0;
};

// Entry C without saving: S + 1 buffers, counted on the screen.
EntryC RunEntryC(int seconds) {
    EntryC run;
    if (!bench::OpenEntryCBoard()) return run;
    std::thread program([] { TestContinuousInput(); });
    bool ok = vcon::SendLine(std::to_string(kRate)) && vcon::SendLine(std::to_string(seconds)) &&
              vcon::WaitText("Write data to Disk ? Y or N");
    const double cpuStart = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    ok = ok && vcon::SendKey('N') && vcon::WaitText("Data Collection Started", 19, 2) &&
         vcon::WaitText("Data Collection Done", 19, 2, static_cast<uint32_t>(seconds + 60) * 1000);
    run.cpuSeconds = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    const std::string text = vcon::DirectText();
    run.lost = text.find("DATA LOST") != std::string::npos || text.find("Interrupt Timeout") != std::string::npos;
    run.ok = ok;
    run.dataSeconds = (seconds + 1) * kBufferScans / kRate;
    vcon::SendKey(' ');
    program.join();
    int32_t status = 0;
    Tavo_Close_Handle(1, &status);
    return run;
}

struct Child {
    bool ok = false;
    double cpuSeconds = 0;  // whole process: user + system, from wait4
    std::string figures;
};

Child RunPython(int seconds) {
    Child child;
    int out[2];
    if (pipe(out) != 0) return child;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        setenv("TAVOCORE_LIBRARY", OVRIN_TAVOCORE_LIBRARY, 1);
        setenv("KORVANE", OVRIN_KORVANE_LIBRARY, 1);
        setenv("PYTHONPATH", OVRIN_PYTHON_SOURCE, 1);
        setenv("KORVANE_SIM_PANEL", "off", 1);
        unsetenv("KORVANE_SIM_PRESET");
        const std::string secs = std::to_string(seconds), rate = std::to_string(kRate);
        execl("/usr/bin/python3", "python3", OVRIN_ACQUIRE_SCRIPT, rate.c_str(), secs.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) child.figures.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    child.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return child;
}

double Field(const std::string &text, const char *name) {
    const size_t at = text.find(std::string(" ") + name + "=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::strlen(name) + 2);
}

}  // namespace

int main(int argc, char **argv) {
    // No bench panel in either process: it is not part of what is compared.
    setenv("KORVANE_SIM_PANEL", "off", 1);
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);

    const EntryC c = RunEntryC(seconds);
    const Child py = RunPython(seconds);
    const double cPct = 100.0 * c.cpuSeconds / c.dataSeconds;
    std::printf("entry C at %d scans/s without saving: %.2f s of data, CPU %.3f s = %.1f%% of one core%s%s\n", kRate,
                c.dataSeconds, c.cpuSeconds, cPct, c.ok ? "" : " (RUN FAILED)", c.lost ? " (LOSS REPORTED)" : "");
    if (!py.ok) {
        std::printf("python3 acquire_bench.py FAILED\n%s\n", py.figures.c_str());
        return 1;
    }
    const double scans = Field(py.figures, "scans"), expected = Field(py.figures, "expected");
    const double pySeconds = scans / kRate;
    const double pyProcess = Field(py.figures, "process");
    const double pyPct = 100.0 * pyProcess / pySeconds;
    const double inAcquirePct = 100.0 * Field(py.figures, "cpu") / pySeconds;
    std::printf("tavocore for Python, acquire(%d, %d): %.0f of %.0f scans, in order: %s, lost %.0f +-%.0f\n", kRate,
                seconds, scans, expected, Field(py.figures, "in_order") == 1 ? "yes" : "NO",
                Field(py.figures, "lost"), Field(py.figures, "tolerance"));
    std::printf("  CPU, whole process to the end of acquire(): %.3f s = %.1f%% of one core per second of data "
                "(%.2fx entry C's)\n", pyProcess, pyPct, pyPct / cPct);
    std::printf("  CPU over acquire() alone: %.1f%% of one core (%.2fx entry C's); the whole child with the "
                "check of every scan: %.3f s\n", inAcquirePct, inAcquirePct / cPct, py.cpuSeconds);
    return c.ok ? 0 : 1;
}
