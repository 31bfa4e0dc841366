// DMA channels, block transfers and further physical memory.
#include <functional>
#include <numeric>

#include "double_fixture.h"

namespace {

// Arrays are filled with this value so that any word the library did not write can be recognised
// afterwards.
constexpr uint32_t SENTINEL = 0xA5A5A5A5u;

// Builds the transfer record expected in the log. The record is zeroed first so that unset fields
// and padding compare equal in the byte-for-byte hex comparison. Only the low 32 bits of the bus
// address are kept.
DmaTransferParams Params(uint64_t bus, uint32_t local, uint32_t bytes, uint32_t flags)
{
    DmaTransferParams params;
    memset(&params, 0, sizeof params);
    params.BusAddr = static_cast<uint32_t>(bus);
    params.LocalAddr = local;
    params.ByteCount = bytes;
    params.Flags = flags;
    return params;
}

// Returns count consecutive words starting at first. For example, Counting(4, 7) gives 7, 8, 9,
// 10.
std::vector<uint32_t> Counting(uint32_t count, uint32_t first)
{
    std::vector<uint32_t> words(count);
    std::iota(words.begin(), words.end(), first);
    return words;
}

// 4096 words are loaded into the board's input. They are read into a 4100-word array, so the four
// words past the count show that nothing beyond it is copied.
TEST_F(DoubleTest, FromBufferMovesOneBlockFromInDataAndCopiesItOut)
{
    const int32_t device = OpenBoard();
    const std::vector<uint32_t> input = Counting(4096, 0x10000);
    KDbl_LoadInput(device, input.data(), 4096);
    std::vector<uint32_t> destination(4100, SENTINEL);

    EXPECT_EQ(Tavo_DMA_FROM_Buffer(1, 0, 4096, destination.data(), &status), 4096u);
    EXPECT_EQ(status, 0);
    const std::vector<KDblCall> transfers = CallsOf("PlxPci_DmaTransferBlock");
    ASSERT_EQ(Calls().size(), 1u);
    // The transfer is one block from the input buffer to IN_DATA. Its size is 4096 words × 4 =
    // 16384 bytes, with the local-to-host direction flag.
    const DmaTransferParams expected = Params(inputBus, IN_DATA, 16384, KV_DMA_LOCAL_TO_HOST);
    EXPECT_EQ(RecordHex(transfers[0]), Hex(&expected, sizeof expected));
    EXPECT_EQ(transfers[0].Args[0], 0u);
    // Args[0] carries the channel and Args[1] the time-out.
    EXPECT_EQ(transfers[0].Args[1], 2000u) << "time-out in milliseconds";
    EXPECT_EQ(std::vector<uint32_t>(destination.begin(), destination.begin() + 4096), input);
    EXPECT_EQ(std::vector<uint32_t>(destination.begin() + 4096, destination.end()),
              std::vector<uint32_t>(4, SENTINEL));
}

TEST_F(DoubleTest, ToBufferCopiesTheWordsInBeforeOneBlockToOutData)
{
    const int32_t device = OpenBoard();
    const std::vector<uint32_t> source = Counting(6000, 0x40000);

    EXPECT_EQ(Tavo_DMA_TO_Buffer(1, 1, 6000, source.data(), &status), 6000u);
    EXPECT_EQ(status, 0);
    const std::vector<KDblCall> transfers = CallsOf("PlxPci_DmaTransferBlock");
    ASSERT_EQ(Calls().size(), 1u);
    // 6000 words × 4 = 24000 bytes go from the output buffer to OUT_DATA, with no direction flag,
    // on channel 1.
    const DmaTransferParams expected = Params(outputBus, OUT_DATA, 24000, 0);
    EXPECT_EQ(RecordHex(transfers[0]), Hex(&expected, sizeof expected));
    EXPECT_EQ(transfers[0].Args[0], 1u);
    std::vector<uint32_t> delivered(6000);
    // KDbl_Output hands back what the board received, so this checks that the words were copied
    // into the buffer before the transfer.
    EXPECT_EQ(KDbl_Output(device, delivered.data(), 6000), 6000u);
    EXPECT_EQ(delivered, source);
}

// Op calls one library entry point with a channel. Function names the bus-library call whose first
// argument carries that channel.
struct ChannelCase {
    const char *Name;
    std::function<void(uint32_t channel, int32_t *status)> Op;
    const char *Function;
};

const ChannelCase CHANNEL_CASES[] = {
    {"From", [](uint32_t ch, int32_t *s) { uint32_t w[4]; Tavo_DMA_FROM_Buffer(1, ch, 4, w, s); },
     "PlxPci_DmaTransferBlock"},
    {"To", [](uint32_t ch, int32_t *s) { const uint32_t w[4] = {}; Tavo_DMA_TO_Buffer(1, ch, 4, w, s); },
     "PlxPci_DmaTransferBlock"},
    {"Open", [](uint32_t ch, int32_t *s) { Tavo_Open_DMA_Channel(1, ch, s); }, "PlxPci_DmaChannelOpen"},
    {"Close", [](uint32_t ch, int32_t *s) { Tavo_Close_DMA_Channel(1, ch, s); }, "PlxPci_DmaChannelClose"},
};

class ChannelTest : public DoubleTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelTest, OnlyBitZeroOfTheChannelCounts)
{
    OpenBoard();
    for (uint32_t channel : {0u, 1u, 2u, 3u, 0xFFu})
        GetParam().Op(channel, &status);
    std::vector<uint64_t> passed;
    for (const KDblCall &call : CallsOf(GetParam().Function))
        passed.push_back(call.Args[0]);
    // Only bit zero of the channel is passed on: channels 0, 1, 2, 3 and 0xFF become 0, 1, 0, 1
    // and 1.
    EXPECT_EQ(passed, (std::vector<uint64_t>{0, 1, 0, 1, 1}));
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Dma, ChannelTest, ::testing::ValuesIn(CHANNEL_CASES),
                         CaseName());

TEST_F(DoubleTest, ChannelOpenPassesItsFixedPropertiesAndReportsFailures)
{
    OpenBoard();
    EXPECT_EQ(Tavo_Open_DMA_Channel(1, 0, &status), ApiSuccess);
    // The channel-open record holds the same fixed bytes on every open.
    EXPECT_EQ(RecordHex(CallsOf("PlxPci_DmaChannelOpen")[0]), "13 60 00");
    EXPECT_EQ(status, 0);

    KDbl_Fail("PlxPci_DmaChannelOpen", ApiDmaChannelUnavailable, 1);
    KDbl_Fail("PlxPci_DmaChannelClose", ApiDmaChannelInvalid, 1);
    // On failure, both the return value and the status word carry the bus library's code.
    EXPECT_EQ(Tavo_Open_DMA_Channel(1, 0, &status), ApiDmaChannelUnavailable);
    EXPECT_EQ(status, ApiDmaChannelUnavailable);
    EXPECT_EQ(Tavo_Close_DMA_Channel(1, 0, &status), ApiDmaChannelInvalid);
    EXPECT_EQ(status, ApiDmaChannelInvalid);
}

// Every transfer fails with a time-out. Both directions return 0 and store the status. FROM leaves
// the caller's array as it was, because the copy happens only after a successful transfer.
TEST_F(DoubleTest, FailedTransferReportsItsStatusAndLeavesTheCallersArray)
{
    const int32_t device = OpenBoard();
    const std::vector<uint32_t> input = Counting(16, 1);
    KDbl_LoadInput(device, input.data(), 16);
    KDbl_Fail("PlxPci_DmaTransferBlock", ApiWaitTimeout, KDBL_EVERY_CALL);
    std::vector<uint32_t> words(16, SENTINEL);

    EXPECT_EQ(Tavo_DMA_FROM_Buffer(1, 0, 16, words.data(), &status), 0u);
    EXPECT_EQ(status, ApiWaitTimeout);
    EXPECT_EQ(words, std::vector<uint32_t>(16, SENTINEL));

    status = 0;
    EXPECT_EQ(Tavo_DMA_TO_Buffer(1, 0, 16, input.data(), &status), 0u);
    EXPECT_EQ(status, ApiWaitTimeout);
}

struct RefusalCase {
    const char *Name;
    std::function<void(DoubleTest *)> Setup; // leaves the board in the state to refuse from
    uint32_t Board;
    uint32_t Words;
    // When NullArray is set, the case passes nullptr in place of the caller's array.
    bool NullArray;
    int32_t Status;
};

// An unopened or closed board is refused silently with status 0. More words than a buffer holds
// gives ApiInvalidDMANumWords. A null array gives ApiNullParam. Zero words return 0 with status 0,
// even when every transfer is armed to fail, because no transfer is attempted.
const RefusalCase REFUSAL_CASES[] = {
    // Board 9 is never opened by any test: its buffer records are as loaded.
    {"BeforeGetHandle", [](DoubleTest *) {}, 9, 16, false, 0},
    {"AfterCloseHandle", [](DoubleTest *) { int32_t s = 0; Tavo_Close_Handle(1, &s); }, 1, 16, false, 0},
    {"MoreWordsThanTheBuffer", [](DoubleTest *) {}, 1, TAVO_DMA_MAX_WORDS + 1, false, ApiInvalidDMANumWords},
    {"NoCallerArray", [](DoubleTest *) {}, 1, 16, true, ApiNullParam},
    // Nothing to move: no call that a bus library could refuse, and no
    // failure stored for it (korvane here refuses every transfer).
    {"ZeroWords", [](DoubleTest *) { KDbl_Fail("PlxPci_DmaTransferBlock", ApiInvalidSize, KDBL_EVERY_CALL); }, 1,
     0, false, 0},
    {"ZeroWordsWithoutAnArray",
     [](DoubleTest *) { KDbl_Fail("PlxPci_DmaTransferBlock", ApiInvalidSize, KDBL_EVERY_CALL); }, 1, 0, true, 0},
};

class RefusalTest : public DoubleTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, MovesAndCopiesNothing)
{
    const RefusalCase &c = GetParam();
    OpenBoard();
    c.Setup(this);
    KDbl_ClearLog();
    // The array is one word larger than a buffer so that it can hold the MoreWordsThanTheBuffer
    // case.
    std::vector<uint32_t> words(TAVO_DMA_MAX_WORDS + 1, SENTINEL);
    uint32_t *array = c.NullArray ? nullptr : words.data();

    EXPECT_EQ(Tavo_DMA_FROM_Buffer(c.Board, 0, c.Words, array, &status), 0u);
    EXPECT_EQ(status, c.Status);
    status = 0;
    EXPECT_EQ(Tavo_DMA_TO_Buffer(c.Board, 0, c.Words, array, &status), 0u);
    EXPECT_EQ(status, c.Status);
    // Neither direction makes any call in any of these cases.
    EXPECT_EQ(Calls().size(), 0u);
    EXPECT_EQ(words[0], SENTINEL);
}

INSTANTIATE_TEST_SUITE_P(Dma, RefusalTest, ::testing::ValuesIn(REFUSAL_CASES),
                         CaseName());

// korvane may grant less than the 0x20000 bytes asked for; the library
// takes the grant as the buffer's size.
struct GrantCase {
    const char *Name;
    bool ToBoard;
    // The byte count the double grants for the chosen buffer, which the library then treats as
    // that buffer's size.
    uint32_t GrantedBytes;
    uint32_t Words;
    // Whether the transfer is expected to go ahead or be refused before any call.
    bool Moves;
};

// The words are multiplied by 4 and compared with the grant. 0x4000 words are exactly 0x10000
// bytes and fit, while 0x4001 words need 0x10004 bytes. 24000 words need 96000 bytes, more than
// 65536. 4097 words need 16388 bytes, more than 16384. A grant of 0x1002 bytes takes 0x400 words
// but not 0x401, which need 0x1004.
const GrantCase GRANT_CASES[] = {
    {"ToBoardPastA64KiBGrant", true, 0x10000, 24000, false},
    {"ToBoardOneWordPastTheGrant", true, 0x10000, 0x4001, false},
    {"ToBoardFillingTheGrant", true, 0x10000, 0x4000, true},
    {"FromBoardPastA16KiBGrant", false, 0x4000, 4097, false},
    {"FromBoardFillingTheGrant", false, 0x4000, 4096, true},
    {"GrantNotAWholeNumberOfWords", true, 0x1002, 0x401, false},
};

class GrantTest : public DoubleTest, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(GrantTest, TransfersStayInsideTheGrantedBlock)
{
    const GrantCase &c = GetParam();
    const int32_t device = KDbl_AddDevice(BRIDGE_VENDOR, MODEL_ID, 1, 4);
    // KDbl_LimitGrant's first argument picks which allocation it limits, so ToBoard cases shrink
    // the output buffer and FromBoard cases shrink the input buffer.
    KDbl_LimitGrant(c.ToBoard ? 2 : 1, c.GrantedBytes); // input buffer first, then output
    char list[TAVO_BOARD_LIST_SIZE];
    ASSERT_EQ(Tavo_FindBoards(list, &status), 1u);
    ASSERT_EQ(Tavo_Get_Handle(&status, 1), 1);
    ASSERT_EQ(status, 0);
    const std::vector<uint32_t> input = Counting(c.Words, 0x100);
    KDbl_LoadInput(device, input.data(), c.Words);
    KDbl_ClearLog();
    // ToBoard sends counting words. FromBoard reads into sentinel-filled words, so it can show
    // whether anything was copied.
    std::vector<uint32_t> words = c.ToBoard ? Counting(c.Words, 1) : std::vector<uint32_t>(c.Words, SENTINEL);

    const uint32_t result = c.ToBoard ? Tavo_DMA_TO_Buffer(1, 0, c.Words, words.data(), &status)
                                      : Tavo_DMA_FROM_Buffer(1, 0, c.Words, words.data(), &status);
    if (c.Moves) {
        EXPECT_EQ(result, c.Words);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(CallsOf("PlxPci_DmaTransferBlock").size(), 1u);
        if (!c.ToBoard) {
            EXPECT_EQ(words, input);
        }
    } else {
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(status, ApiInvalidDMANumWords);
        EXPECT_EQ(Calls().size(), 0u) << "nothing moved";
        if (!c.ToBoard) {
            EXPECT_EQ(words, std::vector<uint32_t>(c.Words, SENTINEL)) << "nothing copied";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dma, GrantTest, ::testing::ValuesIn(GRANT_CASES), CaseName());

TEST_F(DoubleTest, AWholeBufferIsTheLargestTransfer)
{
    const int32_t device = OpenBoard();
    const std::vector<uint32_t> source = Counting(TAVO_DMA_MAX_WORDS, 7);
    EXPECT_EQ(Tavo_DMA_TO_Buffer(1, 0, TAVO_DMA_MAX_WORDS, source.data(), &status), TAVO_DMA_MAX_WORDS);
    // KDbl_Output with no array still returns how many words the board holds.
    EXPECT_EQ(KDbl_Output(device, nullptr, 0), TAVO_DMA_MAX_WORDS);
    EXPECT_EQ(status, 0);
}

TEST_F(DoubleTest, ZeroWordsReturnZero)
{
    OpenBoard();
    // Zero words with null arrays return 0 without setting a status.
    EXPECT_EQ(Tavo_DMA_FROM_Buffer(1, 0, 0, nullptr, &status), 0u);
    EXPECT_EQ(Tavo_DMA_TO_Buffer(1, 0, 0, nullptr, &status), 0u);
    EXPECT_EQ(status, 0);
}

TEST_F(DoubleTest, PhysicalMemoryIsGrantedMappedAndReleased)
{
    OpenBoard();
    PhysMemDesc memory{};
    memory.Size = 0x4000;
    KDbl_LimitGrant(1, 0x1000);

    // The caller asks for 0x4000 bytes and the double grants 0x1000. The grant is returned, and
    // the descriptor is filled with a nonzero user address.
    EXPECT_EQ(Tavo_Get_Physical_Memory(1, &memory, 5, &status), 0x1000u);
    EXPECT_EQ(status, 0);
    EXPECT_NE(memory.UserAddr, 0u);
    ASSERT_EQ(CallNames(), (std::vector<std::string>{"PlxPci_PhysicalMemoryAllocate", "PlxPci_PhysicalMemoryMap"}));
    EXPECT_EQ(Calls()[0].Args[0], 1u) << "a nonzero flag is passed as 1";
    // The allocate receives the caller's own descriptor, so the grant and addresses are written
    // straight into it.
    EXPECT_EQ(Calls()[0].RecordAddress[0], reinterpret_cast<uintptr_t>(&memory));

    KDbl_ClearLog();
    EXPECT_EQ(Tavo_Free_Physical_Memory(1, &memory, &status), ApiSuccess);
    // The free unmaps and then frees, leaving only the board's two buffers reserved.
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"PlxPci_PhysicalMemoryUnmap", "PlxPci_PhysicalMemoryFree"}));
    EXPECT_EQ(KDbl_MemoryBlocks(), 2u) << "only the board's own buffers are left";
    EXPECT_EQ(status, 0);
}

TEST_F(DoubleTest, PhysicalMemoryFailuresAreStored)
{
    OpenBoard();
    PhysMemDesc memory{};
    memory.Size = 0x1000;
    KDbl_Fail("PlxPci_PhysicalMemoryAllocate", ApiInsufficientResources, 1);
    // When the allocate is refused, no map is tried, and the refusal is stored in the status word.
    EXPECT_EQ(Tavo_Get_Physical_Memory(1, &memory, 0, &status), 0u);
    EXPECT_EQ(status, ApiInsufficientResources);
    EXPECT_EQ(CallNames(), std::vector<std::string>{"PlxPci_PhysicalMemoryAllocate"});

    KDbl_Fail("PlxPci_PhysicalMemoryMap", ApiInvalidAddress, 1);
    EXPECT_EQ(Tavo_Get_Physical_Memory(1, &memory, 0, &status), 0u);
    EXPECT_EQ(status, ApiInvalidAddress);

    // The free runs after a failed unmap; its own status is the result.
    status = 0;
    KDbl_Fail("PlxPci_PhysicalMemoryUnmap", ApiFailed, 1);
    EXPECT_EQ(Tavo_Free_Physical_Memory(1, &memory, &status), ApiSuccess);
    EXPECT_EQ(status, ApiFailed);
    // The free succeeded despite the failed unmap, so only the board's two buffers remain.
    EXPECT_EQ(KDbl_MemoryBlocks(), 2u);
}

} // namespace
