// Runs the real entry C once, with saving, on the simulated board with the
// counting source, in the current directory: the data files the Python
// tests read. Prints what the program printed.
// Usage: entry_c_run RATE SECONDS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console_virtual.h"
#include "entry_c_board.h"

namespace {

constexpr uint32_t kRunSlackMs = 60000;

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: entry_c_run RATE SECONDS\n");
        return 2;
    }
    if (!bench::OpenEntryCBoard()) {
        std::fprintf(stderr, "entry_c_run: the simulated board did not open\n");
        return 1;
    }
    const long seconds = std::atol(argv[2]);
    std::thread program([] { TestContinuousInput(); });
    // The save answer is typed once its prompt is up: keys typed before it
    // are thrown away with the time entry.
    bool ok = vcon::SendLine(argv[1]) && vcon::SendLine(argv[2]) && vcon::WaitText("Write data to Disk ? Y or N") &&
              vcon::SendKey('Y') &&
              vcon::WaitText("Data Collection Done", 19, 2, static_cast<uint32_t>(seconds) * 1000 + kRunSlackMs);
    std::printf("%s\n", vcon::DirectText().c_str());
    if (!ok) std::fprintf(stderr, "entry_c_run: the run did not complete\n%s\n", vcon::Screen().c_str());
    vcon::SendKey(' ');
    program.join();
    int32_t status = 0;
    Tavo_Close_Handle(1, &status);
    return ok ? 0 : 1;
}
