// Every korvane function failing, on its first call and on a later one,
// through every export that calls it, on the simulated board. In each case
// the call returns (no crash, no hang), the status word reads 0 until the
// failure and then the status the convention gives (the last failed step's),
// and the export's result says that it failed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "korvane_sim.h"
#include "os_sync.h"
#include "tavocore.h"

namespace {

// A status that no step of the library or the simulated board gives by
// itself, so that it can only come from the injected failure.
constexpr int32_t INJECTED = ApiPowerDown;
// Expected status for cells where the status word stays at the 0 it was reset to before the call,
// even after the failure has come.
constexpr int32_t NOT_STORED = 0;
// Words moved by each DMA case, in both directions; SetUp fills the buffer with 0 to 63.
constexpr uint32_t WORDS = 64;

// What a case works with. `status` is the word under test; set-up steps of a
// call use `scratch`.
struct Context {
    // Reset to 0 before every attempt, so any value it holds afterwards was written by that one
    // call.
    int32_t status = 0;
    // Collects the statuses of set-up calls; the test asserts it is still 0 once the board is
    // found and opened.
    int32_t scratch = 0;
    OsEvent event = nullptr;
    NotifyRecord notify{};
    // These flags carry the library's state from one attempt to the next, so that a second attempt
    // starts from the same precondition as the first, and TearDown undoes only what is still held.
    bool registered = false;
    bool channelOpen = false;
    bool boardOpen = false;
    PhysMemDesc memory{};
    uint32_t words[WORDS] = {};
    char list[TAVO_BOARD_LIST_SIZE] = {};
};

// How far the test takes the board before injecting: nothing, FindBoards only, or FindBoards and
// then Tavo_Get_Handle on board 1.
enum Stage { NOTHING_FOUND, BOARD_FOUND, BOARD_OPEN };

struct ExportCase {
    const char *name;
    Stage stage;
    // Each name gives two cells, one failing its first call and one failing its second, both
    // counted from the injection.
    std::vector<const char *> functions;  // the korvane functions it calls
    // May run up to twice in one test, so it must first restore whatever state a previous attempt
    // changed.
    std::function<int64_t(Context &)> call;
    // The result when a step failed: the failure's status for exports that
    // return the status of `resultStep`; `failedValue` for the rest that
    // give one (nullptr/none: the result says nothing of it).
    const char *resultStep;
    // When set, the result is compared with `failedValue` once the failure has landed; for
    // example, 0 words for the DMA cases.
    bool hasFailedValue;
    int64_t failedValue;
};

// Does nothing if the board is already open; the open's status goes to `scratch`, so it stays out
// of the word under test.
void OpenBoard(Context &c) {
    if (c.boardOpen) return;
    Tavo_Get_Handle(&c.scratch, 1);
    c.boardOpen = true;
}

void CloseBoard(Context &c) {
    if (!c.boardOpen) return;
    Tavo_Close_Handle(1, &c.scratch);
    c.boardOpen = false;
}

const std::vector<ExportCase> &Cases() {
    static const std::vector<ExportCase> cases = {
        {"FindBoards", NOTHING_FOUND, {"PlxPci_DeviceFind"},
         [](Context &c) { return static_cast<int64_t>(Tavo_FindBoards(c.list, &c.status)); }, nullptr, false, 0},
        {"Get_Handle", BOARD_FOUND,
         {"PlxPci_DeviceOpen", "PlxPci_DriverProperties", "PlxPci_PhysicalMemoryAllocate",
          "PlxPci_PhysicalMemoryMap"},
         [](Context &c) {
             // Closes any handle a previous attempt left, and marks the board open whatever the
             // call returns, so the next attempt or OpenBoard closes it first.
             CloseBoard(c);
             c.boardOpen = true;
             return static_cast<int64_t>(Tavo_Get_Handle(&c.status, 1));
         },
         nullptr, false, 0},
        {"Close_Handle", BOARD_OPEN,
         {"PlxPci_PhysicalMemoryUnmap", "PlxPci_PhysicalMemoryFree", "PlxPci_DeviceClose"},
         [](Context &c) {
             // Reopens a board that the previous attempt closed, and marks it closed before the
             // call, so a failed close is not closed again from here.
             OpenBoard(c);
             c.boardOpen = false;
             return static_cast<int64_t>(Tavo_Close_Handle(1, &c.status));
         },
         "PlxPci_DeviceClose", false, 0},
        {"Read_Local32", BOARD_OPEN, {"PlxPci_PciBarSpaceRead"},
         [](Context &c) { return static_cast<int64_t>(Tavo_Read_Local32(1, &c.status, FW_REV)); }, nullptr,
         true, 0},
        {"Write_Local32", BOARD_OPEN, {"PlxPci_PciBarSpaceWrite"},
         [](Context &c) { return static_cast<int64_t>(Tavo_Write_Local32(1, &c.status, DIO, 0x12)); },
         "PlxPci_PciBarSpaceWrite", false, 0},
        {"Initialize", BOARD_OPEN, {"PlxPci_PciBarSpaceWrite"},
         [](Context &c) { return static_cast<int64_t>(Tavo_Initialize(1, &c.status)); },
         "PlxPci_PciBarSpaceWrite", false, 0},
        {"Set_Input_Mode", BOARD_OPEN, {"PlxPci_PciBarSpaceRead", "PlxPci_PciBarSpaceWrite"},
         [](Context &c) { return static_cast<int64_t>(Tavo_Set_Input_Mode(1, &c.status, 1)); },
         "PlxPci_PciBarSpaceWrite", false, 0},
        {"Set_Output_Mode", BOARD_OPEN, {"PlxPci_PciBarSpaceRead", "PlxPci_PciBarSpaceWrite"},
         [](Context &c) { return static_cast<int64_t>(Tavo_Set_Output_Mode(1, &c.status, 1)); },
         "PlxPci_PciBarSpaceWrite", false, 0},
        {"Clear_Input_Buffer", BOARD_OPEN, {"PlxPci_PciBarSpaceRead", "PlxPci_PciBarSpaceWrite"},
         [](Context &c) { return static_cast<int64_t>(Tavo_Clear_Input_Buffer(1, &c.status)); },
         "PlxPci_PciBarSpaceWrite", false, 0},
        {"Clear_Output_Buffer", BOARD_OPEN, {"PlxPci_PciBarSpaceRead", "PlxPci_PciBarSpaceWrite"},
         [](Context &c) { return static_cast<int64_t>(Tavo_Clear_Output_Buffer(1, &c.status)); },
         "PlxPci_PciBarSpaceWrite", false, 0},
        {"EnableInterrupt_Local", BOARD_OPEN,
         {"PlxPci_PciBarSpaceRead", "PlxPci_PciBarSpaceWrite", "PlxPci_InterruptEnable"},
         [](Context &c) {
             return static_cast<int64_t>(Tavo_EnableInterrupt(1, 0x10, TAVO_INT_KIND_LOCAL, &c.status));
         },
         nullptr, false, 0},
        {"EnableInterrupt_Dma", BOARD_OPEN, {"PlxPci_InterruptEnable"},
         [](Context &c) {
             return static_cast<int64_t>(Tavo_EnableInterrupt(1, 1, TAVO_INT_KIND_DMA, &c.status));
         },
         nullptr, false, 0},
        {"DisableInterrupt_Local", BOARD_OPEN,
         {"PlxPci_PciBarSpaceRead", "PlxPci_PciBarSpaceWrite", "PlxPci_InterruptDisable"},
         [](Context &c) {
             // The export's result is not used; with no `resultStep` and no failed value, this 0
             // is never compared.
             Tavo_DisableInterrupt(1, 1, TAVO_INT_KIND_LOCAL, &c.status);
             return int64_t{0};
         },
         nullptr, false, 0},
        {"DisableInterrupt_Dma", BOARD_OPEN, {"PlxPci_InterruptDisable"},
         [](Context &c) {
             Tavo_DisableInterrupt(1, 0, TAVO_INT_KIND_DMA, &c.status);
             return int64_t{0};
         },
         nullptr, false, 0},
        {"Register_Interrupt_Notify", BOARD_OPEN, {"Pelm_RegisterForNotification"},
         [](Context &c) {
             // Set before the call so that TearDown cancels the registration even when this
             // attempt's result is not checked.
             c.registered = true;
             return static_cast<int64_t>(
                 Tavo_Register_Interrupt_Notify(1, &c.notify, 0x10, TAVO_INT_KIND_LOCAL, &c.status));
         },
         "Pelm_RegisterForNotification", false, 0},
        {"Cancel_Interrupt_Notify", BOARD_OPEN, {"Pelm_CancelNotification"},
         [](Context &c) {
             // Cancelling needs a registration, so one is made first; its status goes to
             // `scratch`.
             if (!c.registered)
                 Tavo_Register_Interrupt_Notify(1, &c.notify, 0x10, TAVO_INT_KIND_LOCAL, &c.scratch);
             c.registered = false;
             return static_cast<int64_t>(Tavo_Cancel_Interrupt_Notify(1, &c.notify, &c.status));
         },
         "Pelm_CancelNotification", false, 0},
        {"Autocal", BOARD_OPEN,
         {"PlxPci_PciBarSpaceRead", "PlxPci_PciBarSpaceWrite", "PlxPci_InterruptEnable",
          "Pelm_RegisterForNotification", "Pelm_CancelNotification", "PlxPci_InterruptDisable"},
         [](Context &c) { return static_cast<int64_t>(Tavo_Autocal(1, &c.status)); }, nullptr, false, 0},
        {"Open_DMA_Channel", BOARD_OPEN, {"PlxPci_DmaChannelOpen"},
         [](Context &c) {
             // Closes a channel a previous attempt opened, so that every attempt opens a closed
             // channel.
             if (c.channelOpen) Tavo_Close_DMA_Channel(1, 0, &c.scratch);
             c.channelOpen = true;
             return static_cast<int64_t>(Tavo_Open_DMA_Channel(1, 0, &c.status));
         },
         "PlxPci_DmaChannelOpen", false, 0},
        {"Close_DMA_Channel", BOARD_OPEN, {"PlxPci_DmaChannelClose"},
         [](Context &c) {
             if (!c.channelOpen) Tavo_Open_DMA_Channel(1, 0, &c.scratch);
             c.channelOpen = false;
             return static_cast<int64_t>(Tavo_Close_DMA_Channel(1, 0, &c.status));
         },
         "PlxPci_DmaChannelClose", false, 0},
        {"DMA_TO_Buffer", BOARD_OPEN, {"PlxPci_DmaTransferBlock"},
         [](Context &c) {
             // The transfer needs an open channel; it is opened once and kept open for a second
             // attempt.
             if (!c.channelOpen) Tavo_Open_DMA_Channel(1, 0, &c.scratch);
             c.channelOpen = true;
             return static_cast<int64_t>(Tavo_DMA_TO_Buffer(1, 0, WORDS, c.words, &c.status));
         },
         nullptr, true, 0},
        {"DMA_FROM_Buffer", BOARD_OPEN, {"PlxPci_DmaTransferBlock"},
         [](Context &c) {
             if (!c.channelOpen) Tavo_Open_DMA_Channel(1, 0, &c.scratch);
             c.channelOpen = true;
             // Refills the simulated input before each read, so that only the injected failure can
             // make the read come back short.
             KSim_LoadInput(0, c.words, WORDS);
             return static_cast<int64_t>(Tavo_DMA_FROM_Buffer(1, 0, WORDS, c.words, &c.status));
         },
         nullptr, true, 0},
        {"Get_Physical_Memory", BOARD_OPEN, {"PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap"},
         [](Context &c) {
             // Frees any block that a previous attempt got, then requests a fresh 0x1000-size
             // block.
             if (c.memory.UserAddr != 0) Tavo_Free_Physical_Memory(1, &c.memory, &c.scratch);
             c.memory = PhysMemDesc{};
             c.memory.Size = 0x1000;
             return static_cast<int64_t>(Tavo_Get_Physical_Memory(1, &c.memory, 0, &c.status));
         },
         nullptr, true, 0},
        {"Free_Physical_Memory", BOARD_OPEN, {"PlxPci_PhysicalMemoryUnmap", "PlxPci_PhysicalMemoryFree"},
         [](Context &c) {
             // A free needs a block, so one is got first when the descriptor holds none; the
             // status of getting it goes to `scratch`.
             if (c.memory.UserAddr == 0) {
                 c.memory = PhysMemDesc{};
                 c.memory.Size = 0x1000;
                 Tavo_Get_Physical_Memory(1, &c.memory, 0, &c.scratch);
             }
             const int32_t result = Tavo_Free_Physical_Memory(1, &c.memory, &c.status);
             // Cleared even after a failed free, so the next attempt allocates anew and TearDown
             // does not free the same block again.
             c.memory = PhysMemDesc{};
             return static_cast<int64_t>(result);
         },
         "PlxPci_PhysicalMemoryFree", false, 0},
    };
    return cases;
}

// Where the status word does not read the injected status once the failure
// has come: the step's status is not stored by design, is replaced by the
// library's own, or a later step failed in consequence (the last wins).
struct Exception {
    const char *exportName;
    const char *function;
    int32_t status;
    const char *why;
};

// Any export and function pair not listed here expects INJECTED.
const Exception EXCEPTIONS[] = {
    {"FindBoards", "PlxPci_DeviceFind", NOT_STORED, "a failed find ends the search"},
    {"Get_Handle", "PlxPci_DriverProperties", NOT_STORED, "nothing of it is used"},
    {"Get_Handle", "PlxPci_PhysicalMemoryAllocate", ApiInsufficientResources, "a buffer not had is 531"},
    {"Get_Handle", "PlxPci_PhysicalMemoryMap", ApiInsufficientResources, "a buffer not had is 531"},
    {"Autocal", "Pelm_RegisterForNotification", ApiFailed,
     "the cancellation of the registration that never was fails after it"},
};

// Matches by string content, not by pointer, because the names come from separate literals.
int32_t ExpectedStatus(const ExportCase &c, const char *function) {
    for (const Exception &e : EXCEPTIONS) {
        if (std::string(e.exportName) == c.name && std::string(e.function) == function) return e.status;
    }
    return INJECTED;
}

struct Cell {
    const ExportCase *export_;
    const char *function;
    uint32_t nth;
};

// The 23 cases list 43 functions, which gives 86 cells. Each cell keeps a pointer into the static
// vector, and that vector lives until the program ends.
std::vector<Cell> AllCells() {
    std::vector<Cell> cells;
    for (const ExportCase &c : Cases()) {
        for (const char *function : c.functions) {
            for (uint32_t nth : {1u, 2u}) cells.push_back({&c, function, nth});
        }
    }
    return cells;
}

// For example, Get_Handle, PlxPci_DeviceOpen and nth 1 give "Get_Handle_PlxPci_DeviceOpen_call1".
// Every character that is not alphanumeric becomes '_', which keeps the name a valid test name.
std::string CellName(const ::testing::TestParamInfo<Cell> &info) {
    std::string name = std::string(info.param.export_->name) + "_" + info.param.function + "_call" +
                       std::to_string(info.param.nth);
    for (char &ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

class ExportFault : public ::testing::TestWithParam<Cell> {
protected:
    void SetUp() override {
        // Every test starts from a fresh simulated board, so call counts and failures do not carry
        // over from earlier cells.
        KSim_Reset();
        KSim_SetTiming(0, 1, 50);
        context_.event = OsCreateEvent();
        ASSERT_NE(context_.event, nullptr);
        // The notify record must name a live event before any case registers it.
        context_.notify.Event = OsEventToRecord(context_.event);
        for (uint32_t i = 0; i < WORDS; ++i) context_.words[i] = i;
    }
    void TearDown() override {
        // Failures are cleared first, so the clean-up calls below are not refused themselves.
        KSim_ClearFailures();
        int32_t ignored = 0;
        if (context_.registered) Tavo_Cancel_Interrupt_Notify(1, &context_.notify, &ignored);
        if (context_.memory.UserAddr != 0) Tavo_Free_Physical_Memory(1, &context_.memory, &ignored);
        // Closed, then opened and closed once more: a block whose release was
        // refused is released while the bus still knows it.
        Tavo_Close_Handle(1, &ignored);
        // Reopens only if a board is found and the handle opens; the second close then releases
        // anything the first close left.
        if (Tavo_FindBoards(context_.list, &ignored) > 0 && Tavo_Get_Handle(&ignored, 1) > 0)
            Tavo_Close_Handle(1, &ignored);
        OsCloseEvent(context_.event);
        // Every device the case opened must be closed by now.
        EXPECT_EQ(KSim_OpenCount(), 0u);
    }
    Context context_;
};

TEST_P(ExportFault, ReturnsWithTheStatusTheConventionGives) {
    const Cell &cell = GetParam();
    const ExportCase &c = *cell.export_;
    if (c.stage != NOTHING_FOUND) {
        ASSERT_EQ(Tavo_FindBoards(context_.list, &context_.scratch), 1u);
    }
    if (c.stage == BOARD_OPEN) {
        ASSERT_EQ(Tavo_Get_Handle(&context_.scratch, 1), 1);
        context_.boardOpen = true;
    }
    // Set-up must have gone well, or a failure seen later could not be told from the injected one.
    ASSERT_EQ(context_.scratch, 0);

    // The nth failing call is counted from this point, so `base` excludes the calls made during
    // set-up.
    const uint32_t base = KSim_CallCount(cell.function);
    KSim_FailCall(cell.function, INJECTED, cell.nth);
    const int32_t expected = ExpectedStatus(c, cell.function);
    bool landed = false;
    // Makes at most nth attempts and stops as soon as the count shows the nth call was made. With
    // nth 2 and one call per attempt, the first attempt must leave the status at 0, and the second
    // is the one checked; an export that calls the function twice, such as Autocal, can land on
    // its first attempt.
    for (uint32_t call = 0; call < cell.nth && !landed; ++call) {
        context_.status = 0;
        const int64_t result = c.call(context_);
        landed = KSim_CallCount(cell.function) - base >= cell.nth;
        if (!landed) {
            EXPECT_EQ(context_.status, 0) << "before the failure, call " << call;
            continue;
        }
        EXPECT_EQ(context_.status, expected);
        // If the failed step is the one whose status is returned, the result is INJECTED. If
        // another step failed and no exception applies, the result step itself succeeded. For
        // example, Close_Handle with PlxPci_PhysicalMemoryUnmap failing returns ApiSuccess, while
        // the status word reads INJECTED.
        if (c.resultStep != nullptr && std::string(c.resultStep) == cell.function) {
            EXPECT_EQ(result, INJECTED) << "the result is the failed step's status";
        } else if (c.resultStep != nullptr && expected == INJECTED) {
            EXPECT_EQ(result, ApiSuccess) << "the step whose status is the result went well";
        }
        if (c.hasFailedValue) {
            EXPECT_EQ(result, c.failedValue);
        }
        // Logs one line for each cell whose failure landed.
        std::printf("[ cell ] %-26s %-32s call %u: status %d, result %lld\n", c.name, cell.function, cell.nth,
                    static_cast<int>(context_.status), static_cast<long long>(result));
    }
    // Fails a cell whose export made fewer than nth calls of the function within nth attempts.
    EXPECT_TRUE(landed) << cell.function << " was not called " << cell.nth << " times";
}

// Runs one test for every cell from AllCells, named by CellName.
INSTANTIATE_TEST_SUITE_P(Matrix, ExportFault, ::testing::ValuesIn(AllCells()), CellName);

}  // namespace
