// A bench for the panel's browser test: tavoprobe's real menu code on the
// virtual console with the simulated board, and the panel on a free port, in
// one process. Steered over stdin, one command a line, one answer a line:
//   key <c>                 sends key c once the program waits for one
//   line <text>             types a line for a line prompt
//   wait <row> <text>       waits until text stands in the row (-1: anywhere)
//   screen                  the screen, as a JSON string
//   quit                    ends the process
// Answers are "ok", "fail <screen as JSON>" or the data asked for. The first
// line out is "port <n>".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "console_virtual.h"
#include "korvane_sim.h"
#include "probe.h"

namespace {

constexpr uint32_t kWaitMs = 30000;

// The screen holds code page bytes (0xF1 for the plus-minus sign): those
// that are not UTF-8 become U+FFFD.
std::string ScreenJson() {
    return nlohmann::json(vcon::Screen()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Answer(bool ok) {
    if (ok) {
        std::cout << "ok" << std::endl;
    } else {
        std::cout << "fail " << ScreenJson() << std::endl;
    }
}

}  // namespace

int main() {
    KSim_Reset();
    KSim_SetTiming(0, 1, 50);
    vcon::Reset();
    ResetProbeGlobals();
    const int32_t port = KSim_PanelStart(0);
    std::cout << "port " << port << std::endl;
    if (port <= 0) return 1;
    std::thread([] { ProbeMain(); }).detach();

    std::string command;
    while (std::getline(std::cin, command)) {
        const size_t space = command.find(' ');
        const std::string verb = command.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
        if (verb == "key" && !rest.empty()) {
            Answer(vcon::SendKey(static_cast<unsigned char>(rest[0]), kWaitMs));
        } else if (verb == "line") {
            Answer(vcon::SendLine(rest, kWaitMs));
        } else if (verb == "wait") {
            const size_t gap = rest.find(' ');
            const int row = std::atoi(rest.substr(0, gap).c_str());
            const std::string text = gap == std::string::npos ? "" : rest.substr(gap + 1);
            Answer(vcon::WaitText(text, row < 0 ? UINT16_MAX : static_cast<uint16_t>(row), UINT16_MAX, kWaitMs));
        } else if (verb == "screen") {
            std::cout << ScreenJson() << std::endl;
        } else if (verb == "quit") {
            break;
        } else {
            std::cout << "fail \"unknown command\"" << std::endl;
        }
    }
    // The program thread may still wait for a key: end without unwinding it.
    KSim_PanelStop();
    std::fflush(stdout);
    std::_Exit(0);
}
