// Every korvane function failing, on its first call and on a later one,
// under tavoprobe on the virtual console: at start-up, in each menu entry
// that reaches it (1 to C) and at X. In every case the program neither
// crashes nor hangs, shows what it shows for the failure (the API error
// report at start-up; elsewhere the readings the board gave), returns to the
// menu, and X still closes the board; ApiStatus is 0 until the failure and a
// failure status from then on.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "probe_fixture.h"

namespace {

constexpr int32_t INJECTED = ApiPowerDown;  // given by no step by itself
constexpr uint32_t ENTRY_KEYS_MAX = 80;     // keys an entry may take before the menu is back
constexpr uint32_t STEP_TIMEOUT_MS = 60000; // one wait for the program; autocalibration waits 10 s

std::string MenuTitle() { return "Ovrin Sample Code - Board # 1"; }

// Whether a screen's text tells of a failure or of lost data, in whatever
// words.
bool MentionsFailure(std::string text) {
    for (char &ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char *word : {"fail", "lost", "error"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

bool IsFailureStatus(int32_t status) { return status >= ApiFailed && status <= ApiInvalidDMANumWords; }

const char *const REGISTERS[] = {"PlxPci_PciBarSpaceRead", "PlxPci_PciBarSpaceWrite"};
const char *const INTERRUPTS[] = {"PlxPci_InterruptEnable", "PlxPci_InterruptDisable",
                                  "Pelm_RegisterForNotification", "Pelm_CancelNotification"};
const char *const DMA[] = {"PlxPci_DmaChannelOpen", "PlxPci_DmaChannelClose", "PlxPci_DmaTransferBlock"};

// One answer to the program: a key (once it waits for one) or a line.
struct Step {
    bool line;
    std::string text;
};
Step K(char key) { return {false, std::string(1, key)}; }
Step L(const char *text) { return {true, text}; }

// A menu entry, how its dialogue is answered (its steps, then X to every
// key it asks for until the menu is back: X ends every loop of the tests),
// and which groups of korvane functions it reaches.
struct Entry {
    char key;
    std::vector<Step> steps;
    bool interrupts;
    bool dma;
    // Entries 3 and 4 reach the interrupt functions only through the same
    // Tavo_Autocal pass after pass: a later call is that of the first again.
    bool interruptsFirstCallOnly = false;
};

const Entry ENTRIES[] = {
    {'1', {}, false, false},
    {'2', {}, true, false},
    {'3', {K('1'), K(' '), K(' '), K(' ')}, true, false, true},
    {'4', {}, true, false, true},
    // Past the first prompt to action A, its screen, then the submenu's X.
    {'5', {K(' '), K('A'), K(' ')}, false, false},
    {'6', {}, false, false},
    {'7', {}, false, false},
    {'8', {}, false, true},
    // Two bursts triggered before X.
    {'9', {K(' '), K(' '), K(' ')}, false, false},
    {'A', {K(' '), K(' '), K(' ')}, false, true},
    // Lower byte, upper byte, reset.
    {'B', {K('L'), L("5A"), K('U'), L("A5"), K('R')}, false, false},
    {'C', {L("1024"), L("0"), K('N')}, true, true},
};

struct EntryCell {
    const Entry *entry;
    const char *function;
    uint32_t nth;
};

std::vector<EntryCell> EntryCells() {
    std::vector<EntryCell> cells;
    for (const Entry &e : ENTRIES) {
        std::vector<const char *> functions(std::begin(REGISTERS), std::end(REGISTERS));
        if (e.interrupts) functions.insert(functions.end(), std::begin(INTERRUPTS), std::end(INTERRUPTS));
        if (e.dma) functions.insert(functions.end(), std::begin(DMA), std::end(DMA));
        for (const char *f : functions) {
            const bool interrupt = std::find(std::begin(INTERRUPTS), std::end(INTERRUPTS), f) != std::end(INTERRUPTS);
            for (uint32_t nth : {1u, 2u}) {
                if (nth > 1 && interrupt && e.interruptsFirstCallOnly) continue;
                cells.push_back({&e, f, nth});
            }
        }
    }
    return cells;
}

std::string Identifier(std::string name) {
    for (char &ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

void Report(const std::string &where, const char *function, uint32_t nth, bool landed, int32_t status,
            std::chrono::steady_clock::time_point start) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ cell ] %-6s %-30s call %u: %s, ApiStatus %d, %lld ms\n", where.c_str(), function, nth,
                landed ? "failed" : "not reached", static_cast<int>(status), static_cast<long long>(ms));
}

class ProgramFault : public ProbeTest {
protected:
    // Starts the program and chooses board 1: the menu is up.
    void ToMenu() {
        RunMain();
        ASSERT_TRUE(WaitText("Please Make selection:")) << vcon::Screen();
        ASSERT_TRUE(Key('1'));
        ASSERT_TRUE(WaitText(MenuTitle(), 3, 3)) << vcon::Screen();
    }
    // X at the menu: the program clears the screen, closes the board, shows
    // the cursor again and ends with code 0.
    void ExitAtMenu(bool closeSucceeds = true) {
        const uint32_t closes = KSim_CallCount("PlxPci_DeviceClose");
        ASSERT_TRUE(Key('X'));
        ASSERT_TRUE(Finish());
        EXPECT_EQ(ExitCode(), 0);
        EXPECT_TRUE(vcon::CursorVisible());
        EXPECT_EQ(vcon::Screen().find_first_not_of(" \n"), std::string::npos) << vcon::Screen();
        EXPECT_EQ(KSim_CallCount("PlxPci_DeviceClose"), closes + 1);
        if (closeSucceeds) {
            EXPECT_EQ(KSim_OpenCount(), 0u);
        }
    }
    // Releases a buffer whose release the test made korvane refuse, while
    // the bus still knows it: the board's next open frees it.
    static void ReleaseLeftovers() {
        KSim_ClearFailures();
        int32_t ignored = 0;
        if (KSim_OpenCount() == 0 && Tavo_Get_Handle(&ignored, 1) > 0) Tavo_Close_Handle(1, &ignored);
    }
};

class EntryFault : public ProgramFault, public ::testing::WithParamInterface<EntryCell> {};

TEST_P(EntryFault, BackAtTheMenuWithTheStatusSetAndXCloses) {
    const EntryCell &cell = GetParam();
    const Entry &entry = *cell.entry;
    const auto start = std::chrono::steady_clock::now();
    ToMenu();
    const uint32_t base = KSim_CallCount(cell.function);
    KSim_FailCall(cell.function, INJECTED, cell.nth);

    ASSERT_TRUE(Key(entry.key));
    bool menu = false;
    for (uint32_t n = 0; n < ENTRY_KEYS_MAX && !menu; ++n) {
        const Step step = n < entry.steps.size() ? entry.steps[n] : K('X');
        // A failure may end a dialogue early: a line step is then left out
        // (the program wants a key), and a key step answered with an empty
        // line (it wants a line).
        const vcon::InputWanted wanted = vcon::WaitForInput(STEP_TIMEOUT_MS);
        ASSERT_NE(wanted, vcon::WANTS_NOTHING) << "the program hangs\n" << vcon::Screen();
        if (wanted == vcon::WANTS_LINE) {
            ASSERT_TRUE(vcon::SendLine(step.line ? step.text : ""));
            continue;
        }
        if (step.line) continue;
        const vcon::SendResult sent = vcon::SendKeyUnless(step.text[0], MenuTitle(), 3, STEP_TIMEOUT_MS);
        ASSERT_NE(sent, vcon::SEND_TIMEOUT) << "the program hangs\n" << vcon::Screen();
        menu = sent == vcon::SEND_TEXT_SHOWN;
    }
    ASSERT_TRUE(menu) << "the menu did not come back\n" << vcon::Screen();
    const bool landed = KSim_CallCount(cell.function) - base >= cell.nth;
    KSim_ClearFailures();

    ExitAtMenu();
    if (landed) {
        EXPECT_TRUE(IsFailureStatus(ApiStatus)) << ApiStatus;
    } else {
        EXPECT_EQ(ApiStatus, 0);
    }
    // Entry C: a run that lost a block says so beside any count it gives.
    if (entry.key == 'C' && landed && cell.function == std::string("PlxPci_DmaTransferBlock")) {
        EXPECT_TRUE(MentionsFailure(vcon::DirectText())) << vcon::DirectText();
    }
    Report(std::string("entry ") + entry.key, cell.function, cell.nth, landed, ApiStatus, start);
}

INSTANTIATE_TEST_SUITE_P(Matrix, EntryFault, ::testing::ValuesIn(EntryCells()),
                         [](const ::testing::TestParamInfo<EntryCell> &p) {
                             return Identifier(std::string("entry") + p.param.entry->key + "_" +
                                               p.param.function + "_call" + std::to_string(p.param.nth));
                         });

// Start-up: discovery, the choice of the board and its open.
struct StartCell {
    const char *name;
    const char *function;  // nullptr: the board's thread cannot be created
    uint32_t nth;
    bool choosesBoard;   // the failure shows after the choice
    const char *report;  // nullptr: the menu comes up
    bool apiError;       // the report is ShowApiError's
    int32_t status;      // ApiStatus at the end
};

const StartCell START_CELLS[] = {
    {"find_first", "PlxPci_DeviceFind", 1, false, "  ERROR: No Boards found in the system", false, 0},
    // The second find is the one that ends the search of a bus with one board.
    {"find_second", "PlxPci_DeviceFind", 2, true, nullptr, false, 0},
    {"open_first", "PlxPci_DeviceOpen", 1, true, "Return Code  545  = ApiPowerDown", true, INJECTED},
    {"properties_first", "PlxPci_DriverProperties", 1, true, nullptr, false, 0},
    {"allocate_first", "PlxPci_PhysicalMemoryAllocate", 1, true, "Return Code  531  = ApiInsufficientResources", true,
     ApiInsufficientResources},
    {"allocate_second", "PlxPci_PhysicalMemoryAllocate", 2, true, "Return Code  531  = ApiInsufficientResources",
     true, ApiInsufficientResources},
    {"map_first", "PlxPci_PhysicalMemoryMap", 1, true, "Return Code  531  = ApiInsufficientResources", true,
     ApiInsufficientResources},
    {"map_second", "PlxPci_PhysicalMemoryMap", 2, true, "Return Code  531  = ApiInsufficientResources", true,
     ApiInsufficientResources},
    {"board_thread", nullptr, 0, true, "Return Code  531  = ApiInsufficientResources", true,
     ApiInsufficientResources},
};

class StartFault : public ProgramFault, public ::testing::WithParamInterface<StartCell> {};

TEST_P(StartFault, ReportsOrGoesOn) {
    const StartCell &c = GetParam();
    const auto start = std::chrono::steady_clock::now();
    if (c.function != nullptr) {
        KSim_FailCall(c.function, INJECTED, c.nth);
    } else {
        KSim_SetThreadFails(Device(), 1);
    }
    RunMain();
    if (c.choosesBoard) {
        ASSERT_TRUE(WaitText("Please Make selection:")) << vcon::Screen();
        ASSERT_TRUE(Key('1'));
    }
    if (c.report == nullptr) {
        ASSERT_TRUE(WaitText(MenuTitle(), 3, 3)) << vcon::Screen();
        ExitAtMenu();
        EXPECT_EQ(ApiStatus, 0);
    } else {
        ASSERT_TRUE(WaitText(c.report)) << vcon::Screen();
        if (c.apiError) {
            ASSERT_TRUE(Key(' '));  // ShowApiError's own key
        }
        ASSERT_TRUE(Key(' '));                  // the wait before the end
        ASSERT_TRUE(Finish());
        EXPECT_EQ(ExitCode(), 0);
        EXPECT_EQ(KSim_CallCount("PlxPci_DeviceClose"), 0u);
        EXPECT_EQ(ApiStatus, c.status);
    }
    Report("start", c.function != nullptr ? c.function : "(board thread)", c.nth, c.report != nullptr,
           ApiStatus, start);
}

INSTANTIATE_TEST_SUITE_P(Matrix, StartFault, ::testing::ValuesIn(START_CELLS),
                         [](const ::testing::TestParamInfo<StartCell> &p) { return std::string(p.param.name); });

// X: the close's failures are not reported, and the program ends all the same.
struct ExitCell {
    const char *function;
    uint32_t nth;
};

const ExitCell EXIT_CELLS[] = {
    {"PlxPci_PhysicalMemoryUnmap", 1}, {"PlxPci_PhysicalMemoryUnmap", 2},
    {"PlxPci_PhysicalMemoryFree", 1},  {"PlxPci_PhysicalMemoryFree", 2},
    {"PlxPci_DeviceClose", 1},
};

class ExitFault : public ProgramFault, public ::testing::WithParamInterface<ExitCell> {};

TEST_P(ExitFault, EndsWithCodeZeroAndTheCursorShown) {
    const ExitCell &c = GetParam();
    const auto start = std::chrono::steady_clock::now();
    ToMenu();
    KSim_FailCall(c.function, INJECTED, c.nth);
    const bool closeFails = c.function == std::string("PlxPci_DeviceClose");
    ExitAtMenu(!closeFails);
    EXPECT_EQ(ApiStatus, INJECTED);
    Report("X", c.function, c.nth, true, ApiStatus, start);
    ReleaseLeftovers();
}

INSTANTIATE_TEST_SUITE_P(Matrix, ExitFault, ::testing::ValuesIn(EXIT_CELLS),
                         [](const ::testing::TestParamInfo<ExitCell> &p) {
                             return Identifier(std::string(p.param.function) + "_call" +
                                               std::to_string(p.param.nth));
                         });

}  // namespace
