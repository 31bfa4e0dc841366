// Fuzz target: the keys the operator presses in tavoprobe's dialogues of the
// board choice and the main menu, run whole (ProbeMain) on the virtual
// console with one to seven simulated boards (the first byte), answering
// each wait for a key with the next byte. Keys that would start one of the
// board tests at the menu are turned into an invalid selection (the tests
// have matrices of their own); once the bytes are used up, the run is ended
// by choosing board 1 and X.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "console_virtual.h"
#include "fuzz_target.h"
#include "korvane_sim.h"
#include "probe.h"

namespace {

constexpr uint32_t WAIT_STEP_MS = 20;        // a check of whether the program has ended
constexpr uint32_t PROGRAM_WAIT_MS = 60000;  // no run takes this long: a hang
constexpr uint32_t MAX_EXTRA_BOARDS = 6;
const char MENU_TITLE[] = "Ovrin Sample Code - Board #";
constexpr uint16_t MENU_TITLE_ROW = 3;
constexpr int INVALID_SELECTION_KEY = 'Z';
const char TEST_KEYS[] = "123456789ABC";

[[noreturn]] void Hang() { __builtin_trap(); }

bool SelectsATest(int key) {
    const int upper = UpperKey(key);
    return upper != 0 && std::strchr(TEST_KEYS, upper) != nullptr;
}

void FuzzKeys(const uint8_t *data, size_t size) {
    vcon::Reset();
    KSim_Reset();
    const uint32_t extra = size > 0 ? data[0] % (MAX_EXTRA_BOARDS + 1) : 0;
    for (uint32_t i = 0; i < extra; ++i) {
        KSim_AddDevice(KSIM_PLX_VENDOR, 0x1234, 1, static_cast<uint8_t>(5 + i));
    }
    size_t next = size > 0 ? 1 : 0;

    std::atomic<bool> ended{false};
    std::thread program([&ended] {
        ProbeMain();
        ended = true;
    });
    uint32_t waited = 0;
    while (!ended) {
        // One key test that finds nothing will do: the program reads no line
        // here, and each of its flushes ends at that test, before its wait.
        const vcon::InputWanted wanted = vcon::WaitForInput(WAIT_STEP_MS, 1);
        if (wanted == vcon::WANTS_NOTHING) {
            waited += WAIT_STEP_MS;
            if (waited > PROGRAM_WAIT_MS) Hang();
            continue;
        }
        waited = 0;
        // The screen stands still while the program waits for this key.
        const bool atMenu = vcon::WaitText(MENU_TITLE, MENU_TITLE_ROW, UINT16_MAX, 0);
        int key;
        if (next < size) {
            key = data[next++];
            if (atMenu && SelectsATest(key)) key = INVALID_SELECTION_KEY;
        } else {
            key = atMenu ? 'X' : '1';
        }
        vcon::TypeAhead(key);
    }
    program.join();
    // Boards the program left open (its failure exits do not close them).
    int32_t ignored = 0;
    for (uint32_t board = 1; board <= TAVO_MAX_BOARDS; ++board) {
        if (KSim_OpenCount() == 0) break;
        Tavo_Close_Handle(board, &ignored);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzKeys(data, size);
    return 0;
}
