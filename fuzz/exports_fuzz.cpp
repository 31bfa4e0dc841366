// Fuzz target: the 21 exports of tavocore, driven by a byte stream of calls
// against the simulated board. Board numbers, offsets, modes, counts,
// channels and kinds come from the stream as they are; pointers are the
// harness's own buffers (large enough for any count the library accepts) or
// NULL. The stream may also make a korvane function fail.
//
// What a single input may do is capped so that the board's real clock never
// makes a run slow: transfers from the board find their words loaded before
// them, and autocalibration runs only where it can end (an open board, no
// failure injected, not initializing). Between inputs the simulated bus is
// reset, with every board closed first.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_target.h"
#include "korvane_sim.h"
#include "os_sync.h"
#include "tavocore.h"

namespace {

constexpr uint32_t MAX_CALLS = 64;
constexpr uint32_t CALLER_WORDS = TAVO_DMA_MAX_WORDS + 16;  // more than any transfer moves
constexpr uint32_t NOTIFY_RECORDS = 2;
constexpr uint32_t MEMORY_RECORDS = 2;
constexpr uint32_t MAX_MEMORY_BYTES = 1u << 18;  // the stand-in's memory, not the library's limit
constexpr uint32_t BOARD_SLOTS = TAVO_MAX_BOARDS + 1;
constexpr uint32_t FAST_INIT_MS = 1;
constexpr uint32_t FAST_AUTOCAL_MS = 5;

const char *const KORVANE_FUNCTIONS[] = {
    "PlxPci_DeviceFind",          "PlxPci_DeviceOpen",          "PlxPci_DeviceClose",
    "PlxPci_DriverProperties",    "PlxPci_PciBarSpaceRead",     "PlxPci_PciBarSpaceWrite",
    "PlxPci_InterruptEnable",     "PlxPci_InterruptDisable",    "PlxPci_DmaChannelOpen",
    "PlxPci_DmaChannelClose",     "PlxPci_DmaTransferBlock",    "PlxPci_PhysicalMemoryAllocate",
    "PlxPci_PhysicalMemoryMap",   "PlxPci_PhysicalMemoryUnmap", "PlxPci_PhysicalMemoryFree",
    "Pelm_RegisterForNotification", "Pelm_CancelNotification",
};
constexpr uint32_t KORVANE_FUNCTION_COUNT = sizeof KORVANE_FUNCTIONS / sizeof KORVANE_FUNCTIONS[0];

struct Harness {
    uint32_t words[CALLER_WORDS];
    char list[TAVO_BOARD_LIST_SIZE];
    OsEvent events[NOTIFY_RECORDS];
    NotifyRecord notify[NOTIFY_RECORDS];
    PhysMemDesc memory[MEMORY_RECORDS];
    bool open[BOARD_SLOTS];
    uint32_t found;  // what the last search found
    bool failureInjected;
    bool autocalDone;
};

Harness &H() {
    static Harness *harness = [] {
        auto *h = new Harness();
        for (uint32_t i = 0; i < NOTIFY_RECORDS; ++i) h->events[i] = OsCreateEvent();
        return h;
    }();
    return *harness;
}

class Stream {
public:
    Stream(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return size_ == 0; }
    uint8_t U8() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    uint32_t U32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | U8();
        return value;
    }
    // Mostly small values, now and then any 32-bit value.
    uint32_t Number(uint32_t smallRange) {
        const uint8_t b = U8();
        return (b & 0x80) != 0 ? U32() : b % smallRange;
    }

private:
    const uint8_t *data_;
    size_t size_;
};

uint32_t BoardOf(Stream &in) { return in.Number(BOARD_SLOTS + 1); }

bool KnownBoard(uint32_t board) { return board < BOARD_SLOTS; }

void SetOpen(uint32_t board, bool open) {
    if (KnownBoard(board)) H().open[board] = open;
}

// The simulated bus back to one or more boards, with short timings and no
// board open. Boards left open by the last input are closed first, and a
// block whose release was refused is released while the bus still knows it.
void ResetBench(uint8_t layout) {
    Harness &h = H();
    KSim_ClearFailures();
    int32_t ignored = 0;
    for (uint32_t board = 1; board <= TAVO_MAX_BOARDS; ++board) Tavo_Close_Handle(board, &ignored);
    const uint32_t found = Tavo_FindBoards(h.list, &ignored);
    for (uint32_t board = 1; board <= found; ++board) {
        if (Tavo_Get_Handle(&ignored, board) != -1) Tavo_Close_Handle(board, &ignored);
    }
    KSim_Reset();
    // Up to two more boards, and maybe a device of another vendor between.
    if ((layout & 0x04) != 0) KSim_AddDevice(0x8086, 0x0001, 1, 3);
    for (uint32_t i = 0; i < (layout & 0x03u) % 3u; ++i) {
        KSim_AddDevice(KSIM_PLX_VENDOR, static_cast<uint16_t>(0x1234 + i), 2, static_cast<uint8_t>(i));
    }
    for (int32_t device = 0; device < static_cast<int32_t>(KSim_DeviceCount()); ++device) {
        KSim_SetTiming(device, FAST_INIT_MS, FAST_AUTOCAL_MS);
    }
    // The library's board table as this bus has it.
    h.found = Tavo_FindBoards(h.list, &ignored);
    std::memset(h.open, 0, sizeof h.open);
    std::memset(h.memory, 0, sizeof h.memory);
    for (uint32_t i = 0; i < NOTIFY_RECORDS; ++i) {
        std::memset(&h.notify[i], 0, sizeof h.notify[i]);
        h.notify[i].Event = OsEventToRecord(h.events[i]);
    }
    h.failureInjected = false;
    h.autocalDone = false;
}

// Words waiting on every board, so that a transfer from the board finds them
// at once rather than wait for the board's clock.
void LoadInput(uint32_t words) {
    Harness &h = H();
    const uint32_t count = words < CALLER_WORDS ? words : CALLER_WORDS;
    for (int32_t device = 0; device < static_cast<int32_t>(KSim_DeviceCount()); ++device) {
        KSim_LoadInput(device, h.words, count);
    }
}

bool AutocalCanEnd(uint32_t board) {
    const Harness &h = H();
    if (h.autocalDone || h.failureInjected || !KnownBoard(board) || !h.open[board]) return false;
    // A board still initializing would take the calibration's start for an
    // initialization.
    for (int32_t device = 0; device < static_cast<int32_t>(KSim_DeviceCount()); ++device) {
        if ((KSim_PeekRegister(device, BCR) & BOARD_INIT) != 0) return false;
    }
    return true;
}

void OneCall(Stream &in) {
    Harness &h = H();
    const uint8_t op = in.U8();
    const uint8_t flags = in.U8();
    int32_t statusWord = 0;
    int32_t *status = (flags & 0x01) != 0 ? nullptr : &statusWord;
    NotifyRecord *notify = (flags & 0x02) != 0 ? nullptr : &h.notify[(flags >> 2) % NOTIFY_RECORDS];
    PhysMemDesc *memory = (flags & 0x08) != 0 ? nullptr : &h.memory[(flags >> 4) % MEMORY_RECORDS];
    uint32_t *words = (flags & 0x40) != 0 ? nullptr : h.words;

    switch (op % 23) {
    case 0:
        h.found = Tavo_FindBoards((flags & 0x80) != 0 ? nullptr : h.list, status);
        break;
    case 1: {
        const uint32_t board = BoardOf(in);
        const int32_t before = statusWord;
        const int32_t result = Tavo_Get_Handle(status, board);
        // A board the search did not find is not opened, whatever the result.
        if (result != -1 && board >= 1 && board <= h.found && (status == nullptr || *status == before)) {
            SetOpen(board, true);
        }
        break;
    }
    case 2: {
        const uint32_t board = BoardOf(in);
        Tavo_Close_Handle(board, status);
        SetOpen(board, false);
        break;
    }
    case 3:
        Tavo_Read_Local32(BoardOf(in), status, in.Number(0x40));
        break;
    case 4: {
        const uint32_t board = BoardOf(in);
        const uint32_t offset = in.Number(0x40);
        Tavo_Write_Local32(board, status, offset, in.U32());
        break;
    }
    case 5:
        Tavo_Initialize(BoardOf(in), status);
        break;
    case 6:
        Tavo_Set_Input_Mode(BoardOf(in), status, in.Number(8));
        break;
    case 7:
        Tavo_Set_Output_Mode(BoardOf(in), status, in.Number(4));
        break;
    case 8:
        Tavo_Clear_Input_Buffer(BoardOf(in), status);
        break;
    case 9:
        Tavo_Clear_Output_Buffer(BoardOf(in), status);
        break;
    case 10: {
        const uint32_t board = BoardOf(in);
        const uint32_t value = in.Number(0x800);
        Tavo_EnableInterrupt(board, value, static_cast<int32_t>(in.Number(3)), status);
        break;
    }
    case 11: {
        const uint32_t board = BoardOf(in);
        const uint32_t value = in.Number(0x1000);
        Tavo_DisableInterrupt(board, value, static_cast<int32_t>(in.Number(3)), status);
        break;
    }
    case 12: {
        const uint32_t board = BoardOf(in);
        const uint32_t value = in.Number(0x800);
        Tavo_Register_Interrupt_Notify(board, notify, value, static_cast<int32_t>(in.Number(3)), status);
        break;
    }
    case 13:
        Tavo_Cancel_Interrupt_Notify(BoardOf(in), notify, status);
        break;
    case 14: {
        const uint32_t board = BoardOf(in);
        if (!AutocalCanEnd(board)) break;
        h.autocalDone = true;
        Tavo_Autocal(board, status);
        break;
    }
    case 15:
        Tavo_Open_DMA_Channel(BoardOf(in), in.Number(4), status);
        break;
    case 16:
        Tavo_Close_DMA_Channel(BoardOf(in), in.Number(4), status);
        break;
    case 17: {
        const uint32_t board = BoardOf(in);
        const uint32_t channel = in.Number(4);
        Tavo_DMA_TO_Buffer(board, channel, in.Number(0x9000), words, status);
        break;
    }
    case 18: {
        const uint32_t board = BoardOf(in);
        const uint32_t channel = in.Number(4);
        const uint32_t count = in.Number(0x9000);
        LoadInput(count);
        Tavo_DMA_FROM_Buffer(board, channel, count, words, status);
        break;
    }
    case 19: {
        const uint32_t board = BoardOf(in);
        const uint32_t size = in.U32() % MAX_MEMORY_BYTES;
        if (memory != nullptr && memory->UserAddr == 0 && memory->BusAddr == 0) {
            memory->Size = size;
        }
        Tavo_Get_Physical_Memory(board, memory, in.U8(), status);
        break;
    }
    case 20:
        Tavo_Free_Physical_Memory(BoardOf(in), memory, status);
        break;
    case 21: {
        const char *function = KORVANE_FUNCTIONS[in.U8() % KORVANE_FUNCTION_COUNT];
        const int32_t failure = static_cast<int32_t>(ApiFailed + in.U8() % (ApiInvalidDMANumWords - ApiFailed + 1));
        KSim_FailCall(function, failure, in.U8() % 4);
        h.failureInjected = true;
        break;
    }
    default:
        // A pause of no time: the board's clock moves on between calls anyway.
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Stream in(data, size);
    ResetBench(in.U8());
    for (uint32_t call = 0; call < MAX_CALLS && !in.Empty(); ++call) OneCall(in);
    return 0;
}
