// Board search and listing, opening a board with its buffers, closing it.
#include <algorithm>
#include <functional>

#include "double_fixture.h"

namespace {

// One device for the double: vendor and model IDs plus its bus and slot. Tests add these to the
// double in vector order, and the search finds them in that order.
struct FakeDevice {
    uint16_t Vendor;
    uint16_t Model;
    uint8_t Bus;
    uint8_t Slot;
};

// Builds count identical devices for cases where only the number matters. For example, Boards(11,
// ...) gives eleven boards at bus FF, slot FF.
std::vector<FakeDevice> Boards(size_t count, FakeDevice device)
{
    return std::vector<FakeDevice>(count, device);
}

// One row of the listing table: the devices to add, the board count Tavo_FindBoards must return,
// the exact listing text, and the number of device lookups expected.
struct ListingCase {
    const char *Name;
    std::vector<FakeDevice> Devices;
    // Only devices of BRIDGE_VENDOR are counted. Devices of FOREIGN_VENDOR are skipped, both in
    // this count and in the listing.
    uint32_t Count;
    std::string Listing;
    uint32_t Searches; // PlxPci_DeviceFind calls
};

// Builds the expected listing for ten identical 16B4 boards at bus FF, slot FF, numbered 1 to 10.
// These are the widest lines the listing holds.
std::string TenLongLines()
{
    std::string listing;
    for (int board = 1; board <= 10; ++board) {
        // Appended piece by piece: GCC 12 at -O2 reports a false -Wrestrict
        // on "literal" + std::string.
        listing += "Board # - ";
        // The board number is written in decimal, while bus, slot and type appear in hex.
        listing += std::to_string(board);
        listing += " : Bus - FF : Slot - FF : Type - 16B4 : Ser# - OVR-1632-AO4-XT\n";
    }
    return listing;
}

// Searches counts every lookup, including the last one that finds nothing and ends the search. For
// example, ForeignDeviceBetweenBoards looks at three devices plus one failed lookup, giving 4. In
// the listing, Bus and Slot are hex without leading zeros (1A, F), while Type always has four hex
// digits (00AB). A model outside the catalogue gets "Unknown" as its Ser#.
const ListingCase LISTING_CASES[] = {
    {"NoDevice", {}, 0, "No Devices Available\n", 1},
    {"TwoBoards",
     {{BRIDGE_VENDOR, 0x1234, 1, 4}, {BRIDGE_VENDOR, 0x1610, 0x1A, 0x0F}},
     2,
     "Board # - 1 : Bus - 1 : Slot - 4 : Type - 1234 : Ser# - OVR-1232-AO4\n"
     "Board # - 2 : Bus - 1A : Slot - F : Type - 1610 : Ser# - OVR-1616-AI\n",
     3},
    {"ModelsOutsideTheCatalogue",
     {{BRIDGE_VENDOR, 0x00AB, 0, 0}, {BRIDGE_VENDOR, 0xA500, 2, 3}},
     2,
     "Board # - 1 : Bus - 0 : Slot - 0 : Type - 00AB : Ser# - Unknown\n"
     "Board # - 2 : Bus - 2 : Slot - 3 : Type - A500 : Ser# - Unknown\n",
     3},
    {"ForeignDeviceBetweenBoards",
     {{BRIDGE_VENDOR, 0x1214, 1, 4}, {FOREIGN_VENDOR, 0x1234, 1, 5}, {BRIDGE_VENDOR, 0x16B4, 2, 1}},
     2,
     "Board # - 1 : Bus - 1 : Slot - 4 : Type - 1214 : Ser# - OVR-1216-AO4\n"
     "Board # - 2 : Bus - 2 : Slot - 1 : Type - 16B4 : Ser# - OVR-1632-AO4-XT\n",
     4},
    {"OnlyForeignDevices", {{FOREIGN_VENDOR, 0x1234, 1, 4}}, 0, "No Devices Available\n", 2},
    // The longest lines; the eleventh board is never asked for.
    {"ElevenBoards", Boards(11, {BRIDGE_VENDOR, 0x16B4, 0xFF, 0xFF}), 10, TenLongLines(), 10},
    // An 8-bit device number: after 256 numbers the search ends rather than
    // start over and list the same devices again.
    {"DeviceNumbersRunOut", Boards(300, {FOREIGN_VENDOR, 0x1234, 1, 1}), 0, "No Devices Available\n", 256},
};

class ListingTest : public DoubleTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ListingTest, ListsTheBoardsInSearchOrder)
{
    const ListingCase &c = GetParam();
    // Devices are added in table order, which fixes both their device numbers and their board
    // numbers.
    for (const FakeDevice &d : c.Devices)
        KDbl_AddDevice(d.Vendor, d.Model, d.Bus, d.Slot);
    char list[TAVO_BOARD_LIST_SIZE];
    // The '#' fill and the status preset below are there to catch the search writing where it
    // should not. The status preset catches any write, even one of zero.
    memset(list, '#', sizeof list);
    status = 7777;

    EXPECT_EQ(Tavo_FindBoards(list, &status), c.Count);
    EXPECT_EQ(std::string(list), c.Listing);
    // Search order is checked through the log: CallsOf returns the logged calls of one function,
    // in order.
    EXPECT_EQ(CallsOf("PlxPci_DeviceFind").size(), c.Searches);
    EXPECT_EQ(status, 7777) << "the search never writes the status word";
}

INSTANTIATE_TEST_SUITE_P(Listing, ListingTest, ::testing::ValuesIn(LISTING_CASES),
                         CaseName());

// With one board there are two lookups: device number 0 returns the board, and number 1 ends the
// search. Each lookup sends a key whose every byte is 0xFF, so any device matches.
TEST_F(DoubleTest, SearchAsksWithAWildcardKeyAndNumbersDevicesFromZero)
{
    KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 1, 4);
    char list[TAVO_BOARD_LIST_SIZE];
    Tavo_FindBoards(list, &status);
    const std::vector<KDblCall> finds = CallsOf("PlxPci_DeviceFind");
    ASSERT_EQ(finds.size(), 2u);
    for (uint32_t i = 0; i < finds.size(); ++i) {
        EXPECT_EQ(finds[i].Args[0], i);
        const DeviceKey key = RecordAs<DeviceKey>(finds[i]);
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&key);
        // Every byte of the sent key record must be 0xFF.
        EXPECT_EQ(std::count(bytes, bytes + sizeof key, 0xFF), static_cast<std::ptrdiff_t>(sizeof key));
    }
}

// Every lookup fails with ApiNoActiveDriver. The search returns 0 and writes the "No Devices
// Available" text, and the status word keeps the value it had.
TEST_F(DoubleTest, SearchFailingAtOnceListsNothingAndLeavesTheStatusAlone)
{
    KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 1, 4);
    KDbl_Fail("PlxPci_DeviceFind", ApiNoActiveDriver, KDBL_EVERY_CALL);
    char list[TAVO_BOARD_LIST_SIZE];
    EXPECT_EQ(Tavo_FindBoards(list, &status), 0u);
    EXPECT_STREQ(list, "No Devices Available\n");
    EXPECT_EQ(status, 0);
}

TEST_F(DoubleTest, SearchWithoutAListingBufferStillFindsTheBoards)
{
    KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 1, 4);
    // A null listing buffer only skips the text. The board is still recorded, so board 1 can be
    // opened and the double shows one open device.
    EXPECT_EQ(Tavo_FindBoards(nullptr, &status), 1u);
    EXPECT_EQ(Tavo_Get_Handle(&status, 1), 1);
    EXPECT_EQ(KDbl_OpenDevices(), 1u);
}

TEST_F(DoubleTest, NewSearchForgetsBoardsThatAreGone)
{
    OpenBoard(3);
    Tavo_Close_Handle(1, &status);
    // The double is reset after the close, so the earlier boards are gone before the new search
    // runs.
    KDbl_Reset();
    KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 1, 4);
    char list[TAVO_BOARD_LIST_SIZE];
    ASSERT_EQ(Tavo_FindBoards(list, &status), 1u);

    // The log is cleared so that Calls() holds only what Tavo_Get_Handle does.
    KDbl_ClearLog();
    // Board 2 lies past the single board of the new search. No call is made and the result is 1
    // with status 0. This matches BoardNotFound below, which asks for board 3 of two and gets 2:
    // in both, the result equals the number of boards last found.
    EXPECT_EQ(Tavo_Get_Handle(&status, 2), 1);
    EXPECT_EQ(Calls().size(), 0u) << "board 2 is not opened";
    EXPECT_EQ(status, 0);
}

// The driver's properties record belongs to the bus library, which may
// fill more than korvane.h names: a page of it must land in room of the
// library's own (a fill past it breaks the stack: a crash, or AddressSanitizer).
TEST_F(DoubleTest, DriverPropertiesFillingAPageStaysInTheScratchRecord)
{
    KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 1, 4);
    // The double writes 4096 bytes into the properties record, which is far more than the record's
    // declared fields.
    KDbl_FillDriverProperties(4096);
    char list[TAVO_BOARD_LIST_SIZE];
    ASSERT_EQ(Tavo_FindBoards(list, &status), 1u);
    KDbl_ClearLog();

    EXPECT_EQ(Tavo_Get_Handle(&status, 1), 1);
    EXPECT_EQ(status, 0);
    const std::vector<KDblCall> properties = CallsOf("PlxPci_DriverProperties");
    ASSERT_EQ(properties.size(), 1u);
    // The record passed must start on a 16-byte boundary.
    EXPECT_EQ(properties[0].RecordAddress[0] % 16, 0u) << "aligned for any field";
    EXPECT_EQ(CallsOf("PlxPci_PhysicalMemoryMap").size(), 2u) << "the open went on to its buffers";
}

TEST_F(DoubleTest, OpensTheBoardOfTheNumberAsked)
{
    KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 1, 4);
    KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 7, 9);
    char list[TAVO_BOARD_LIST_SIZE];
    Tavo_FindBoards(list, &status);
    KDbl_ClearLog();

    EXPECT_EQ(Tavo_Get_Handle(&status, 2), 2);
    // The open makes one device open and one properties query. Then, for each buffer in turn
    // (input first, then output), it makes one allocate followed by one map.
    EXPECT_EQ(CallNames(), (std::vector<std::string>{
                               "PlxPci_DeviceOpen", "PlxPci_DriverProperties", "PlxPci_PhysicalMemoryAllocate",
                               "PlxPci_PhysicalMemoryMap", "PlxPci_PhysicalMemoryAllocate",
                               "PlxPci_PhysicalMemoryMap"}));
    const KDblCall open = Calls()[0];
    const DeviceKey key = RecordAs<DeviceKey>(open);
    EXPECT_EQ(key.Bus, 7);
    EXPECT_EQ(key.Slot, 9);
    // The open must be called on an object that no earlier call has bound to a device.
    EXPECT_EQ(open.Device, KDBL_NO_DEVICE) << "opened on a fresh object";
    // Both buffers are asked for at full size, TAVO_DMA_BUFFER_BYTES, with a zero user address and
    // a zero flag argument.
    for (const KDblCall &allocate : CallsOf("PlxPci_PhysicalMemoryAllocate")) {
        const PhysMemDesc wanted = RecordAs<PhysMemDesc>(allocate);
        EXPECT_EQ(wanted.UserAddr, 0u);
        EXPECT_EQ(wanted.Size, TAVO_DMA_BUFFER_BYTES);
        EXPECT_EQ(allocate.Args[0], 0u) << "the full size is required";
        EXPECT_EQ(allocate.Device, 1);
    }
    // Two memory blocks are reserved, one for each buffer.
    EXPECT_EQ(KDbl_MemoryBlocks(), 2u);
    EXPECT_EQ(status, 0);
}

// One row of the open table. Script arms failures on the double before the open. Calls is the
// exact list of calls made. BlocksLeft is the number of memory blocks still reserved afterwards.
struct HandleCase {
    const char *Name;
    std::function<void()> Script;
    uint32_t Board;
    int32_t Result;
    int32_t Status;
    std::vector<std::string> Calls;
    uint32_t BlocksLeft;
};

// The only call made when the device open itself is refused.
const std::vector<std::string> OPEN_ONLY = {"PlxPci_DeviceOpen"};

// Board numbers 0 and 11 are refused with ApiInvalidDeviceInfo before any call is made. A refused
// properties query is ignored and the open completes. Any refusal from an allocate or a map
// becomes ApiInsufficientResources, whatever status the double gave. KDbl_LimitGrant(2, 0) grants
// the output buffer nothing, so the open fails even though all six calls ran. The result 2 for the
// successful open equals the two boards found.
const HandleCase HANDLE_CASES[] = {
    {"BoardZero", [] {}, 0, -1, ApiInvalidDeviceInfo, {}, 0},
    {"BoardEleven", [] {}, 11, -1, ApiInvalidDeviceInfo, {}, 0},
    {"BoardNotFound", [] {}, 3, 2, 0, {}, 0},
    {"OpenRefused", [] { KDbl_Fail("PlxPci_DeviceOpen", ApiDeviceInUse, 1); }, 1, -1, ApiDeviceInUse, OPEN_ONLY, 0},
    {"DriverPropertiesIgnored",
     [] { KDbl_Fail("PlxPci_DriverProperties", ApiFailed, 1); },
     1,
     2,
     0,
     {"PlxPci_DeviceOpen", "PlxPci_DriverProperties", "PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap",
      "PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap"},
     2},
    {"InputReservationRefused",
     [] { KDbl_Fail("PlxPci_PhysicalMemoryAllocate", ApiFailed, 1); },
     1,
     -1,
     ApiInsufficientResources,
     {"PlxPci_DeviceOpen", "PlxPci_DriverProperties", "PlxPci_PhysicalMemoryAllocate"},
     0},
    {"InputMappingRefused",
     [] { KDbl_Fail("PlxPci_PhysicalMemoryMap", ApiInvalidAddress, 1); },
     1,
     -1,
     ApiInsufficientResources,
     {"PlxPci_DeviceOpen", "PlxPci_DriverProperties", "PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap"},
     1},
    {"OutputGrantedNothing",
     [] { KDbl_LimitGrant(2, 0); },
     1,
     -1,
     ApiInsufficientResources,
     {"PlxPci_DeviceOpen", "PlxPci_DriverProperties", "PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap",
      "PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap"},
     1},
    {"OutputMappingRefused",
     [] { KDbl_Fail("PlxPci_PhysicalMemoryMap", ApiFailed, 2); },
     1,
     -1,
     ApiInsufficientResources,
     {"PlxPci_DeviceOpen", "PlxPci_DriverProperties", "PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap",
      "PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap"},
     2},
};

class HandleTest : public DoubleTest, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(HandleTest, OpensOrFailsAsAStep)
{
    const HandleCase &c = GetParam();
    // There are two boards, at bus 1 slots 4 and 5. The log is cleared after the search, so the
    // call lists cover only the open.
    KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 1, 4);
    KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 1, 5);
    char list[TAVO_BOARD_LIST_SIZE];
    ASSERT_EQ(Tavo_FindBoards(list, &status), 2u);
    KDbl_ClearLog();
    c.Script();

    EXPECT_EQ(Tavo_Get_Handle(&status, c.Board), c.Result);
    EXPECT_EQ(status, c.Status);
    EXPECT_EQ(CallNames(), c.Calls);
    EXPECT_EQ(KDbl_MemoryBlocks(), c.BlocksLeft) << "what was reserved before a failure stays reserved";
    // A failed open must never unmap anything, so any logged unmap fails the test.
    for (const KDblCall &call : CallsOf("PlxPci_PhysicalMemoryUnmap"))
        ADD_FAILURE() << "nothing is released on failure: " << call.Function;
}

INSTANTIATE_TEST_SUITE_P(GetHandle, HandleTest, ::testing::ValuesIn(HANDLE_CASES),
                         CaseName());

// Failures[i] is armed to fail on the OnCall[i]th call of that function. For example,
// {"PlxPci_PhysicalMemoryFree", ...} paired with 2 fails the output buffer's free.
struct CloseCase {
    const char *Name;
    std::vector<std::pair<const char *, int32_t>> Failures; // function, status; on the nth call below
    std::vector<uint32_t> OnCall;
    int32_t Result;
    int32_t Status;
};

// The close always runs all five steps. The status word keeps the code of the last step that
// failed. The result is ApiSuccess unless the device close itself fails. In LastFailureWins, the
// input unmap fails and then the output free fails, so ApiInvalidHandle from the later failure is
// what remains. In CloseFailureIsTheResult, the device close's failure is both the result and the
// status.
const CloseCase CLOSE_CASES[] = {
    {"AllSucceed", {}, {}, ApiSuccess, 0},
    {"LastFailureWins",
     {{"PlxPci_PhysicalMemoryUnmap", ApiInvalidAddress}, {"PlxPci_PhysicalMemoryFree", ApiInvalidHandle}},
     {1, 2},
     ApiSuccess,
     ApiInvalidHandle},
    {"EarlyFailureKeptWhenTheRestSucceed", {{"PlxPci_PhysicalMemoryFree", ApiFailed}}, {1}, ApiSuccess, ApiFailed},
    {"CloseFailureIsTheResult",
     {{"PlxPci_PhysicalMemoryUnmap", ApiInvalidAddress}, {"PlxPci_DeviceClose", ApiInvalidHandle}},
     {2, 1},
     ApiInvalidHandle,
     ApiInvalidHandle},
};

class CloseTest : public DoubleTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, RunsAllFiveStepsAndKeepsTheLastFailure)
{
    const CloseCase &c = GetParam();
    OpenBoard();
    for (size_t i = 0; i < c.Failures.size(); ++i)
        KDbl_Fail(c.Failures[i].first, c.Failures[i].second, c.OnCall[i]);

    EXPECT_EQ(Tavo_Close_Handle(1, &status), c.Result);
    EXPECT_EQ(status, c.Status);
    const std::vector<KDblCall> calls = Calls();
    ASSERT_EQ(CallNames(), (std::vector<std::string>{"PlxPci_PhysicalMemoryUnmap", "PlxPci_PhysicalMemoryFree",
                                                     "PlxPci_PhysicalMemoryUnmap", "PlxPci_PhysicalMemoryFree",
                                                     "PlxPci_DeviceClose"}));
    // Input buffer first, then the output buffer, each on the board's object.
    const uint64_t input = RecordAs<PhysMemDesc>(calls[0]).BusAddr;
    const uint64_t output = RecordAs<PhysMemDesc>(calls[2]).BusAddr;
    EXPECT_NE(input, output);
    // Each free targets the same bus address as the unmap just before it.
    EXPECT_EQ(RecordAs<PhysMemDesc>(calls[1]).BusAddr, input);
    EXPECT_EQ(RecordAs<PhysMemDesc>(calls[3]).BusAddr, output);
    // All five calls are made on the object that the device close ends.
    for (const KDblCall &call : calls)
        EXPECT_EQ(call.ObjectAddress, calls[4].ObjectAddress);
}

INSTANTIATE_TEST_SUITE_P(CloseHandle, CloseTest, ::testing::ValuesIn(CLOSE_CASES),
                         CaseName());

// A block korvane refuses to free at the close keeps its record, so that it
// can still be released: the board's next open frees it before reserving.
struct LeftoverCase {
    const char *Name;
    uint32_t RefusalsAtReopen; // frees refused again when the board is opened anew
    int32_t Result;
    int32_t Status;
    // This is 2 when the kept block is freed at the reopen, and 3 when its free is refused again:
    // the kept block plus the two new buffers.
    uint32_t BlocksAfter;
};

// In both cases the reopen returns 1, the one board found. A second refusal shows up only in the
// status word, while the board still gets its two buffers.
const LeftoverCase LEFTOVER_CASES[] = {
    {"ReleasedAtTheNextOpen", 0, 1, 0, 2},
    {"RefusedAgainReportedAndTheBoardStillOpens", 1, 1, ApiFailed, 3},
};

class LeftoverTest : public DoubleTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverTest, ARefusedFreeIsNotForgotten)
{
    const LeftoverCase &c = GetParam();
    OpenBoard();
    KDbl_Fail("PlxPci_PhysicalMemoryFree", ApiFailed, 2); // the output buffer's
    // The close returns ApiSuccess because only the device close decides the result. The refused
    // free is reported through the status word alone.
    EXPECT_EQ(Tavo_Close_Handle(1, &status), ApiSuccess);
    EXPECT_EQ(status, ApiFailed);
    // The one block left is the output buffer whose free was refused.
    EXPECT_EQ(KDbl_MemoryBlocks(), 1u);

    // Closed: no transfer touches the kept block.
    const uint32_t words[4] = {1, 2, 3, 4};
    status = 0;
    KDbl_ClearLog();
    // On a closed board the transfer returns 0, makes no call and leaves the status at 0.
    EXPECT_EQ(Tavo_DMA_TO_Buffer(1, 0, 4, words, &status), 0u);
    EXPECT_EQ(Calls().size(), 0u);
    EXPECT_EQ(status, 0);

    if (c.RefusalsAtReopen != 0)
        KDbl_Fail("PlxPci_PhysicalMemoryFree", ApiFailed, 1);
    // The reopen first frees the kept block, then reserves both buffers anew, so exactly one free
    // and two allocates are logged.
    EXPECT_EQ(Tavo_Get_Handle(&status, 1), c.Result);
    EXPECT_EQ(status, c.Status);
    EXPECT_EQ(KDbl_MemoryBlocks(), c.BlocksAfter);
    const std::vector<KDblCall> frees = CallsOf("PlxPci_PhysicalMemoryFree");
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(RecordAs<PhysMemDesc>(frees[0]).BusAddr, outputBus) << "the kept block is the one freed";
    EXPECT_EQ(CallsOf("PlxPci_PhysicalMemoryAllocate").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(CloseHandle, LeftoverTest, ::testing::ValuesIn(LEFTOVER_CASES), CaseName());

TEST_F(DoubleTest, ClosingAfterAFailedOpenReleasesWhatWasReserved)
{
    KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 1, 4);
    char list[TAVO_BOARD_LIST_SIZE];
    Tavo_FindBoards(list, &status);
    KDbl_LimitGrant(2, 0);
    // The output grant of zero makes the open fail after the input buffer is already reserved and
    // mapped.
    ASSERT_EQ(Tavo_Get_Handle(&status, 1), -1);
    status = 0;

    // The close after the failed open releases the reserved input block and closes the device,
    // leaving the double with no blocks and no open devices.
    Tavo_Close_Handle(1, &status);
    EXPECT_EQ(KDbl_MemoryBlocks(), 0u);
    EXPECT_EQ(KDbl_OpenDevices(), 0u);
    EXPECT_EQ(status, ApiInvalidAddress) << "the double refuses to unmap and free the empty output buffer";
}

} // namespace
