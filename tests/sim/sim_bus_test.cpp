// The simulated bus through the korvane functions: discovery, open and
// close, refused arguments, host memory, injected failures.
#include "sim_fixture.h"

namespace simtest {
namespace {

// Each index gets a fresh AnyKey because a successful find writes the found device's fields back
// into the key. The first index that fails ends the count, so the result is the number of devices
// the wildcard key matches, and `keys`, when given, receives them in index order.
uint32_t CountFound(std::vector<DeviceKey> *keys = nullptr) {
    for (uint8_t n = 0;; ++n) {
        DeviceKey key = AnyKey();
        if (PlxPci_DeviceFind(&key, n) != KvSuccess) return n;
        if (keys) keys->push_back(key);
    }
}

// The bus is reset before and after each case, so every case starts on the default bench and
// leaves no open board, added device or injected failure behind for the next.
class Bus : public ::testing::Test {
protected:
    void SetUp() override { KSim_Reset(); }
    void TearDown() override { KSim_Reset(); }
};

TEST_F(Bus, DefaultBenchIsOneOvrinBoard) {
    std::vector<DeviceKey> keys;
    ASSERT_EQ(CountFound(&keys), 1u);
    EXPECT_EQ(keys[0].VendorId, KSIM_PLX_VENDOR);
    EXPECT_EQ(keys[0].Bus, 1);
    EXPECT_EQ(keys[0].Slot, 4);
    EXPECT_NE(keys[0].SubDeviceId, 0);
}

// AnyKey matches any vendor, so the foreign device is found too and takes index 1. The PLX board
// after it becomes index 2.
TEST_F(Bus, FindNumbersEveryDeviceAndHonoursWildcards) {
    KSim_ClearDevices();
    KSim_AddDevice(KSIM_PLX_VENDOR, 0x1234, 2, 3);
    KSim_AddDevice(0x8086, 0x0001, 2, 5);  // foreign: found, uses a number
    KSim_AddDevice(KSIM_PLX_VENDOR, 0x4321, 3, 0x1F);
    std::vector<DeviceKey> keys;
    ASSERT_EQ(CountFound(&keys), 3u);
    EXPECT_EQ(keys[1].VendorId, 0x8086);
    EXPECT_EQ(keys[2].SubDeviceId, 0x4321);
    EXPECT_EQ(keys[2].Slot, 0x1F);

    // Only Bus is narrowed here, so index 0 is the one device on bus 3, and index 1 finds nothing.
    DeviceKey onBus3 = AnyKey();
    onBus3.Bus = 3;
    ASSERT_EQ(PlxPci_DeviceFind(&onBus3, 0), KvSuccess);
    EXPECT_EQ(onBus3.SubDeviceId, 0x4321);
    EXPECT_NE(PlxPci_DeviceFind(&onBus3, 1), KvSuccess);
    EXPECT_EQ(PlxPci_DeviceFind(nullptr, 0), KvNullParam);
}

// KSim_AddDevice returns the new device's index, here 0 to 10. Repeating the same bus and slot is
// accepted until KSIM_MAX_DEVICES is reached, after which it returns -1.
TEST_F(Bus, ManyBoardsAndAFullBus) {
    KSim_ClearDevices();
    for (uint8_t i = 0; i < 11; ++i) EXPECT_EQ(KSim_AddDevice(KSIM_PLX_VENDOR, 0x1234, 1, i), i);
    EXPECT_EQ(CountFound(), 11u);
    while (KSim_DeviceCount() < KSIM_MAX_DEVICES) KSim_AddDevice(KSIM_PLX_VENDOR, 0x1234, 9, 9);
    EXPECT_EQ(KSim_AddDevice(KSIM_PLX_VENDOR, 0x1234, 9, 9), -1);
}

// An open board refuses a second open through the same object or another one. After close, a byte
// copy of the object is refused as well, as is a zero-initialised object that was never opened.
TEST_F(Bus, SecondOpenIsRefusedAndAClosedObjectIsInvalid) {
    DeviceKey key = AnyKey();
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), KvSuccess);
    DeviceObject device{};
    DeviceObject other{};
    ASSERT_EQ(PlxPci_DeviceOpen(&key, &device), KvSuccess);
    EXPECT_EQ(KSim_OpenCount(), 1u);
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &device), KvDeviceInUse);
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &other), KvDeviceInUse);
    DeviceObject copy = device;
    ASSERT_EQ(PlxPci_DeviceClose(&device), KvSuccess);
    EXPECT_EQ(KSim_OpenCount(), 0u);
    uint32_t value = 0;
    EXPECT_EQ(PlxPci_PciBarSpaceRead(&copy, KV_BAR_REGISTERS, BCR, &value, 4, KV_ACCESS_32BIT, 0), KvInvalidHandle);
    EXPECT_EQ(PlxPci_DeviceClose(&copy), KvInvalidHandle);
    DeviceObject never{};
    EXPECT_EQ(PlxPci_DeviceClose(&never), KvInvalidHandle);
    DriverProperties props{};
    EXPECT_EQ(PlxPci_DriverProperties(&never, &props), KvInvalidHandle);
}

// The failed open must leave nothing half-open: the open count stays 0 and the object is refused
// like one that was never opened.
TEST_F(Bus, ABoardWhoseThreadCannotStartIsNotOpened) {
    DeviceKey key = AnyKey();
    ASSERT_EQ(PlxPci_DeviceFind(&key, 0), KvSuccess);
    KSim_SetThreadFails(0, 1);
    DeviceObject device{};
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &device), KvInsufficientResources);
    EXPECT_EQ(KSim_OpenCount(), 0u);
    uint32_t value = 0;
    EXPECT_EQ(PlxPci_PciBarSpaceRead(&device, KV_BAR_REGISTERS, BCR, &value, 4, KV_ACCESS_32BIT, 0), KvInvalidHandle);
    EXPECT_EQ(PlxPci_DeviceClose(&device), KvInvalidHandle);

    // Once threads can be had again, the same board opens and interrupts.
    KSim_ClearFailures();
    ASSERT_EQ(PlxPci_DeviceOpen(&key, &device), KvSuccess);
    OsEvent event = OsCreateEvent();
    ASSERT_NE(event, nullptr);
    NotifyRecord notify{};
    notify.Event = OsEventToRecord(event);
    InterruptRecord local{};
    local.Flags = KV_INT_ENABLE | KV_INT_LOCAL;
    ASSERT_EQ(PlxPci_InterruptEnable(&device, &local), KvSuccess);
    ASSERT_EQ(Pelm_RegisterForNotification(&device, &local, &notify), KvSuccess);
    // INT_A is given the autocal source, so setting AUTOCAL_START in BCR should raise the local
    // interrupt that signals the registered event.
    uint32_t control = TAVO_FIELD_PREP(INT_A, INT_SOURCE_AUTOCAL);
    ASSERT_EQ(PlxPci_PciBarSpaceWrite(&device, KV_BAR_REGISTERS, INT_CNTRL, &control, 4, KV_ACCESS_32BIT, 0), KvSuccess);
    uint32_t start = AUTOCAL_START;
    KSim_SetTiming(0, 1, 1);
    ASSERT_EQ(PlxPci_PciBarSpaceWrite(&device, KV_BAR_REGISTERS, BCR, &start, 4, KV_ACCESS_32BIT, 0), KvSuccess);
    EXPECT_EQ(OsWaitEvent(event, kGenerousMs), OS_WAIT_SIGNALLED);
    // The notification is cancelled before the close, and the event is closed only after the
    // close.
    EXPECT_EQ(Pelm_CancelNotification(&device, &notify), KvSuccess);
    EXPECT_EQ(PlxPci_DeviceClose(&device), KvSuccess);
    OsCloseEvent(event);
}

using Access = BoardTest;

// Each row is tried both as a read and as a write, and both must return the row's status. For "far
// away", 0xFFFFFFFC plus 4 bytes wraps to 0 in 32 bits, yet the access is still refused. "no data"
// has valid arguments apart from the null pointer.
TEST_F(Access, RegisterAccessOutsideTheMapIsRefusedNotCrashed) {
    struct Case {
        const char *name;
        uint8_t bar;
        uint32_t offset;
        uint32_t bytes;
        int32_t access;
        bool nullData;
        KvStatus status;
    } cases[] = {
        {"BAR 0", 0, BCR, 4, KV_ACCESS_32BIT, false, KvInvalidPciSpace},
        {"two bytes", KV_BAR_REGISTERS, BCR, 2, KV_ACCESS_32BIT, false, KvInvalidSize},
        {"byte access", KV_BAR_REGISTERS, BCR, 4, 0, false, KvInvalidAccessType},
        {"past the map", KV_BAR_REGISTERS, TAVO_REGISTER_SPAN, 4, KV_ACCESS_32BIT, false, KvInvalidOffset},
        {"unaligned", KV_BAR_REGISTERS, 2, 4, KV_ACCESS_32BIT, false, KvInvalidOffset},
        {"far away", KV_BAR_REGISTERS, 0xFFFFFFFC, 4, KV_ACCESS_32BIT, false, KvInvalidOffset},
        {"no data", KV_BAR_REGISTERS, BCR, 4, KV_ACCESS_32BIT, true, KvNullParam},
    };
    for (const Case &c : cases) {
        uint32_t value = 0;
        void *data = c.nullData ? nullptr : &value;
        EXPECT_EQ(PlxPci_PciBarSpaceRead(&device_, c.bar, c.offset, data, c.bytes, c.access, 0), c.status) << c.name;
        EXPECT_EQ(PlxPci_PciBarSpaceWrite(&device_, c.bar, c.offset, data, c.bytes, c.access, 0), c.status) << c.name;
    }
    // FW_REV read through the API must match the simulator's own value, so the refused calls
    // changed nothing on the board.
    EXPECT_EQ(Read(FW_REV), KSim_PeekRegister(0, FW_REV)) << "board unharmed";
}

// Allocation gives a bus address and keeps the requested size, but UserAddr stays 0 until the
// block is mapped. The two blocks must have different bus addresses.
TEST_F(Access, MemoryIsZeroedDistinctAndMappedOnlyOnRequest) {
    PhysMemDesc a{};
    PhysMemDesc b{};
    a.Size = b.Size = 0x1000;
    ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&device_, &a, 0), KvSuccess);
    ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&device_, &b, 0), KvSuccess);
    EXPECT_EQ(a.UserAddr, 0u);
    EXPECT_NE(a.BusAddr, b.BusAddr);
    EXPECT_EQ(a.Size, 0x1000u);
    ASSERT_EQ(PlxPci_PhysicalMemoryMap(&device_, &a), KvSuccess);
    // UserAddr is an integer field, so it goes through uintptr_t to become a pointer into the
    // mapped block.
    const auto *words = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(a.UserAddr));
    for (uint32_t i = 0; i < 0x1000 / 4; ++i) ASSERT_EQ(words[i], 0u);
    EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&device_, &a), KvSuccess);
    EXPECT_EQ(a.UserAddr, 0u);
    // Once unmapped or freed, a repeat unmap or free is refused with KvInvalidAddress instead of
    // acting twice.
    EXPECT_EQ(PlxPci_PhysicalMemoryUnmap(&device_, &a), KvInvalidAddress) << "not mapped";
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&device_, &a), KvSuccess);
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&device_, &a), KvInvalidAddress) << "already free";
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&device_, &b), KvSuccess);
}

// A transfer must lie wholly inside one allocated block. For example, bus + 0x800 with 0x804 bytes
// ends 4 bytes past the 0x1000 block and gives KvInvalidSize. An address outside any block gives
// KvInvalidAddress. Zero bytes, or 6 bytes (not whole 32-bit words), give KvInvalidSize. The local
// side must be a data register, so BCR is refused.
TEST_F(Access, DmaResolvesOnlyAddressesInsideABlock) {
    OpenDma();
    HostBlock &mem = Memory(0x1000);
    const uint32_t bus = static_cast<uint32_t>(mem.desc.BusAddr);
    struct Case {
        const char *name;
        uint32_t busAddr;
        uint32_t bytes;
        uint32_t local;
        KvStatus status;
    } cases[] = {
        {"whole block", bus, 0x1000, OUT_DATA, KvSuccess},
        {"inside", bus + 0x800, 0x800, OUT_DATA, KvSuccess},
        {"beyond the block", bus + 0x800, 0x804, OUT_DATA, KvInvalidSize},
        {"unknown address", bus - 0x1000, 4, OUT_DATA, KvInvalidAddress},
        {"after the block", bus + 0x1000, 4, OUT_DATA, KvInvalidAddress},
        {"no bytes", bus, 0, OUT_DATA, KvInvalidSize},
        {"not whole words", bus, 6, OUT_DATA, KvInvalidSize},
        {"not a data register", bus, 4, BCR, KvInvalidAddress},
    };
    for (const Case &c : cases) {
        DmaTransferParams p{};
        p.BusAddr = c.busAddr;
        p.LocalAddr = c.local;
        p.ByteCount = c.bytes;
        EXPECT_EQ(PlxPci_DmaTransferBlock(&device_, 0, &p, 2000), c.status) << c.name;
    }
    DmaTransferParams p{};
    p.BusAddr = bus;
    p.LocalAddr = OUT_DATA;
    p.ByteCount = 4;
    // Channel 1 is a valid number that was never opened, channel 2 is not a channel at all, and
    // channel 0 was already opened by OpenDma, so opening it again is refused.
    EXPECT_EQ(PlxPci_DmaTransferBlock(&device_, 1, &p, 2000), KvDmaChannelUnavailable) << "channel 1 not open";
    EXPECT_EQ(PlxPci_DmaTransferBlock(&device_, 2, &p, 2000), KvDmaChannelInvalid);
    DmaChannelProps props{{0x13, 0x60, 0x00}};
    EXPECT_EQ(PlxPci_DmaChannelOpen(&device_, 0, &props), KvDmaChannelUnavailable) << "already open";
    EXPECT_EQ(PlxPci_DmaChannelClose(&device_, 0), KvSuccess);
    // After channel 0 is closed, a transfer on it gives the same status as one on a channel that
    // was never opened.
    EXPECT_EQ(PlxPci_DmaTransferBlock(&device_, 0, &p, 2000), KvDmaChannelUnavailable) << "closed";
}

TEST_F(Access, InjectedFailuresAndGrants) {
    // With a countdown of 2, only the second write from now fails, once. A countdown of 0 makes
    // every call fail until KSim_ClearFailures.
    KSim_FailCall("PlxPci_PciBarSpaceWrite", KvFailed, 2);
    uint32_t value = 0;
    auto write = [&] { return PlxPci_PciBarSpaceWrite(&device_, KV_BAR_REGISTERS, DIO, &value, 4, KV_ACCESS_32BIT, 0); };
    EXPECT_EQ(write(), KvSuccess);
    EXPECT_EQ(write(), KvFailed) << "the second call from now";
    EXPECT_EQ(write(), KvSuccess) << "only once";
    KSim_FailCall("PlxPci_PciBarSpaceWrite", KvInvalidHandle, 0);
    EXPECT_EQ(write(), KvInvalidHandle);
    EXPECT_EQ(write(), KvInvalidHandle);
    // The expected count of 5 is the five writes above, the failed ones included.
    EXPECT_EQ(KSim_CallCount("PlxPci_PciBarSpaceWrite"), 5u);
    KSim_ClearFailures();
    EXPECT_EQ(write(), KvSuccess);

    // A memory grant caps allocation without failing it: the call still returns KvSuccess, but
    // Size comes back as the granted amount, 0 and then 0x800. A caller must therefore check Size,
    // not only the status.
    KSim_SetMemoryGrant(0);
    PhysMemDesc none{};
    none.Size = kMemoryBytes;
    EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&device_, &none, 0), KvSuccess);
    EXPECT_EQ(none.Size, 0u) << "nothing granted";
    KSim_SetMemoryGrant(0x800);
    PhysMemDesc some{};
    some.Size = kMemoryBytes;
    EXPECT_EQ(PlxPci_PhysicalMemoryAllocate(&device_, &some, 1), KvSuccess);
    EXPECT_EQ(some.Size, 0x800u);
    EXPECT_EQ(PlxPci_PhysicalMemoryFree(&device_, &some), KvSuccess);
}

}  // namespace
}  // namespace simtest
