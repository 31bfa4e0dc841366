// The seventeen korvane functions over the simulated bus.
#include <cstring>
#include <new>

#include "sim_registry.h"

using namespace ksim;

namespace {

// The only property DriverProperties fills in. Every other field of the returned properties reads
// as zero.
constexpr uint32_t kDriverVersion = 0x00010000;
// Every simulated device reports this device id, whatever its vendor. A key with any DeviceId
// other than the wildcard therefore matches nothing.
constexpr uint16_t kBridgeDeviceId = 0x9050;
constexpr uint8_t kFunctionNumber = 0;
// A key field holding the all-ones value matches any device. KeyMatches applies this rule field by
// field.
constexpr uint8_t kWildcard8 = 0xFF;
constexpr uint16_t kWildcard16 = 0xFFFF;
constexpr uint32_t kRegisterBytes = 4;
// Only channels 0 and 1 pass. Any higher number gets KvDmaChannelInvalid before the board is
// asked.
constexpr int kDmaChannels = 2;

bool Matches8(uint8_t want, uint8_t have) { return want == kWildcard8 || want == have; }
bool Matches16(uint16_t want, uint16_t have) { return want == kWildcard16 || want == have; }

// A device matches only if each of the seven key fields is the wildcard or equals the device's
// value. Function and DeviceId are compared with the constants, and SubVendorId is compared with
// the device's own vendor.
bool KeyMatches(const DeviceKey &key, const Device &d) {
    return Matches8(key.Bus, d.bus) && Matches8(key.Slot, d.slot) && Matches8(key.Function, kFunctionNumber) &&
           Matches16(key.VendorId, d.vendor) && Matches16(key.DeviceId, kBridgeDeviceId) &&
           Matches16(key.SubVendorId, d.vendor) && Matches16(key.SubDeviceId, d.subDevice);
}

// The board behind an open object, or the status that refuses the call.
KvStatus BoardOf(DeviceObject *object, std::shared_ptr<Board> *board) {
    // The status checks come in this order: null object, then unknown object, then no board. The
    // lock covers only the lookup, and the shared_ptr copy keeps the board alive while the caller
    // uses it unlocked.
    if (object == nullptr) return KvNullParam;
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    Device *d = OpenDevice(bus, object);
    if (d == nullptr) return KvInvalidHandle;
    // A device added with a vendor other than the PLX one has no board. It can be found and
    // opened, but it refuses register, interrupt, DMA and notification calls.
    if (!d->board) return KvUnsupportedFunction;
    *board = d->board;
    return KvSuccess;
}

// Only aligned 32-bit accesses to the register BAR inside the register span pass. Because the
// checks run in this order, a null buffer with a wrong BAR reports KvNullParam. Offset 0x10
// passes, 0x12 fails alignment, and TAVO_REGISTER_SPAN itself fails the range check.
KvStatus CheckRegisterAccess(uint8_t bar, uint32_t offset, const void *data, uint32_t byteCount,
                             int32_t accessType) {
    if (data == nullptr) return KvNullParam;
    if (bar != KV_BAR_REGISTERS) return KvInvalidPciSpace;
    if (byteCount != kRegisterBytes) return KvInvalidSize;
    if (accessType != KV_ACCESS_32BIT) return KvInvalidAccessType;
    if (offset % kRegisterBytes != 0 || offset >= TAVO_REGISTER_SPAN) return KvInvalidOffset;
    return KvSuccess;
}

// This comes first in each bus function, so any nonzero status from Intercept is returned before
// any argument check. The do/while(0) lets it stand as one statement followed by a semicolon.
#define KSIM_INTERCEPT(name)                             \
    do {                                                 \
        if (const KvStatus injected = Intercept(name))   \
            return injected;                             \
    } while (0)

}  // namespace

extern "C" {

// deviceNumber counts matching devices only, in bus order. With three devices where only the first
// and third match, number 1 returns the third. On success the key is overwritten with the device's
// full identity.
KV_API KvStatus KV_CALL PlxPci_DeviceFind(DeviceKey *key, uint8_t deviceNumber) {
    KSIM_INTERCEPT("PlxPci_DeviceFind");
    if (key == nullptr) return KvNullParam;
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    uint32_t found = 0;
    for (size_t i = 0; i < bus.devices.size(); ++i) {
        const Device &d = bus.devices[i];
        if (!KeyMatches(*key, d)) continue;
        // The post-increment compares before counting, so the first match is number 0.
        if (found++ != deviceNumber) continue;
        // Zeroing first clears every key byte the assignments below do not set.
        std::memset(key, 0, sizeof *key);
        key->Bus = d.bus;
        key->Slot = d.slot;
        key->Function = kFunctionNumber;
        key->VendorId = d.vendor;
        key->DeviceId = kBridgeDeviceId;
        key->SubVendorId = d.vendor;
        key->SubDeviceId = d.subDevice;
        const uint32_t index = static_cast<uint32_t>(i);
        // The device index is copied byte-wise into Korvane, in host byte order.
        std::memcpy(key->Korvane, &index, sizeof index);
        return KvSuccess;
    }
    // This is also the result when deviceNumber is past the last match, which ends an enumeration.
    return KvInvalidDeviceInfo;
}

// Opening matches on Bus, Slot and VendorId only, and takes the first such device in bus order. It
// ignores the other key fields and the index in Korvane.
KV_API KvStatus KV_CALL PlxPci_DeviceOpen(DeviceKey *key, DeviceObject *device) {
    KSIM_INTERCEPT("PlxPci_DeviceOpen");
    if (key == nullptr || device == nullptr) return KvNullParam;
    Bus &bus = TheBus();
    std::shared_ptr<Board> board;
    {
        std::lock_guard<std::mutex> lock(bus.mutex);
        // An object that already names an open device cannot be reused without closing it. A
        // second open of the same device through another object gets KvDeviceInUse below instead.
        if (OpenDevice(bus, device) != nullptr) return KvDeviceInUse;  // this object is open
        Device *match = nullptr;
        size_t index = 0;
        for (size_t i = 0; i < bus.devices.size() && match == nullptr; ++i) {
            Device &d = bus.devices[i];
            if (d.bus == key->Bus && d.slot == key->Slot && d.vendor == key->VendorId) {
                match = &d;
                index = i;
            }
        }
        if (match == nullptr) return KvInvalidDeviceInfo;
        if (match->open) return KvDeviceInUse;
        match->open = true;
        // The serial comes from a bus-wide counter, so each open gets a new one. It is stored in
        // the object beside the magic and the device index.
        match->openSerial = bus.nextSerial++;
        std::memset(device, 0, sizeof *device);
        device->Opaque[0] = kObjectMagic;
        device->Opaque[1] = index;
        device->Opaque[2] = match->openSerial;
        // The board is copied out so that Open runs after the bus lock is released.
        board = match->board;
    }
    if (board && !board->Open()) {
        // A board without its thread would never interrupt: no open at all.
        std::lock_guard<std::mutex> lock(bus.mutex);
        // The device is looked up again through the object rather than through match, because the
        // lock was dropped in between and match may no longer point at it.
        if (Device *d = OpenDevice(bus, device)) d->open = false;
        std::memset(device, 0, sizeof *device);
        return KvInsufficientResources;
    }
    return KvSuccess;
}

// The device is marked closed and the object zeroed under the lock. Board::Close then runs outside
// the lock on the copied board, so other bus calls are not blocked by it.
KV_API KvStatus KV_CALL PlxPci_DeviceClose(DeviceObject *device) {
    KSIM_INTERCEPT("PlxPci_DeviceClose");
    if (device == nullptr) return KvNullParam;
    Bus &bus = TheBus();
    std::shared_ptr<Board> board;
    {
        std::lock_guard<std::mutex> lock(bus.mutex);
        Device *d = OpenDevice(bus, device);
        if (d == nullptr) return KvInvalidHandle;
        d->open = false;
        board = d->board;
        std::memset(device, 0, sizeof *device);
    }
    if (board) board->Close();
    return KvSuccess;
}

// This needs an open object. No board is required, so it also works for a device without one.
KV_API KvStatus KV_CALL PlxPci_DriverProperties(DeviceObject *device, DriverProperties *properties) {
    KSIM_INTERCEPT("PlxPci_DriverProperties");
    if (device == nullptr || properties == nullptr) return KvNullParam;
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (OpenDevice(bus, device) == nullptr) return KvInvalidHandle;
    std::memset(properties, 0, sizeof *properties);
    properties->Version = kDriverVersion;
    return KvSuccess;
}

// The board lookup comes before the access checks, so a bad handle wins over a bad offset. The
// trailing unnamed parameter is accepted and ignored.
KV_API KvStatus KV_CALL PlxPci_PciBarSpaceRead(DeviceObject *device, uint8_t bar, uint32_t offset, void *data,
                                               uint32_t byteCount, int32_t accessType, uint8_t) {
    KSIM_INTERCEPT("PlxPci_PciBarSpaceRead");
    std::shared_ptr<Board> board;
    if (const KvStatus s = BoardOf(device, &board); s != KvSuccess) return s;
    if (const KvStatus s = CheckRegisterAccess(bar, offset, data, byteCount, accessType); s != KvSuccess)
        return s;
    const uint32_t value = board->Read(offset);
    // The value is copied byte-wise, so data need not be 4-byte aligned.
    std::memcpy(data, &value, sizeof value);
    return KvSuccess;
}

KV_API KvStatus KV_CALL PlxPci_PciBarSpaceWrite(DeviceObject *device, uint8_t bar, uint32_t offset, void *data,
                                                uint32_t byteCount, int32_t accessType, uint8_t) {
    KSIM_INTERCEPT("PlxPci_PciBarSpaceWrite");
    std::shared_ptr<Board> board;
    if (const KvStatus s = BoardOf(device, &board); s != KvSuccess) return s;
    if (const KvStatus s = CheckRegisterAccess(bar, offset, data, byteCount, accessType); s != KvSuccess)
        return s;
    // The value is read byte-wise from data, matching the read side.
    uint32_t value;
    std::memcpy(&value, data, sizeof value);
    board->Write(offset, value);
    return KvSuccess;
}

// sources is checked after the board, so a null sources on a bad handle reports the handle error.
// The Flags bits are passed to the board unmasked.
KV_API KvStatus KV_CALL PlxPci_InterruptEnable(DeviceObject *device, InterruptRecord *sources) {
    KSIM_INTERCEPT("PlxPci_InterruptEnable");
    std::shared_ptr<Board> board;
    if (const KvStatus s = BoardOf(device, &board); s != KvSuccess) return s;
    if (sources == nullptr) return KvNullParam;
    board->EnableInterrupts(sources->Flags, true);
    return KvSuccess;
}

KV_API KvStatus KV_CALL PlxPci_InterruptDisable(DeviceObject *device, InterruptRecord *sources) {
    KSIM_INTERCEPT("PlxPci_InterruptDisable");
    std::shared_ptr<Board> board;
    if (const KvStatus s = BoardOf(device, &board); s != KvSuccess) return s;
    if (sources == nullptr) return KvNullParam;
    board->EnableInterrupts(sources->Flags, false);
    return KvSuccess;
}

// properties must be non-null but is never read. A refusal by the board becomes
// KvDmaChannelUnavailable.
KV_API KvStatus KV_CALL PlxPci_DmaChannelOpen(DeviceObject *device, uint8_t channel, DmaChannelProps *properties) {
    KSIM_INTERCEPT("PlxPci_DmaChannelOpen");
    std::shared_ptr<Board> board;
    if (const KvStatus s = BoardOf(device, &board); s != KvSuccess) return s;
    if (properties == nullptr) return KvNullParam;
    if (channel >= kDmaChannels) return KvDmaChannelInvalid;
    return board->OpenDmaChannel(channel) ? KvSuccess : KvDmaChannelUnavailable;
}

KV_API KvStatus KV_CALL PlxPci_DmaChannelClose(DeviceObject *device, uint8_t channel) {
    KSIM_INTERCEPT("PlxPci_DmaChannelClose");
    std::shared_ptr<Board> board;
    if (const KvStatus s = BoardOf(device, &board); s != KvSuccess) return s;
    if (channel >= kDmaChannels) return KvDmaChannelInvalid;
    return board->CloseDmaChannel(channel) ? KvSuccess : KvDmaChannelUnavailable;
}

// The direction comes from KV_DMA_LOCAL_TO_HOST. When it is set, board input goes to host memory
// and LocalAddr must be IN_DATA. When it is clear, host memory goes to the output and LocalAddr
// must be OUT_DATA.
KV_API KvStatus KV_CALL PlxPci_DmaTransferBlock(DeviceObject *device, uint8_t channel, DmaTransferParams *params,
                                                uint64_t timeoutMs) {
    KSIM_INTERCEPT("PlxPci_DmaTransferBlock");
    std::shared_ptr<Board> board;
    if (const KvStatus s = BoardOf(device, &board); s != KvSuccess) return s;
    if (params == nullptr) return KvNullParam;
    if (channel >= kDmaChannels) return KvDmaChannelInvalid;
    // ByteCount must be a positive multiple of 4. A count of 12 passes as 3 words; 0 and 6 fail.
    if (params->ByteCount == 0 || params->ByteCount % sizeof(uint32_t) != 0) return KvInvalidSize;
    const bool fromBoard = (params->Flags & KV_DMA_LOCAL_TO_HOST) != 0;
    if (params->LocalAddr != (fromBoard ? static_cast<uint32_t>(IN_DATA) : static_cast<uint32_t>(OUT_DATA)))
        return KvInvalidAddress;

    // Resolve the bus address to the host block that holds it; the block
    // stays alive for the transfer even if it is freed meanwhile.
    std::shared_ptr<uint32_t[]> block;
    uint32_t *host = nullptr;
    {
        Bus &bus = TheBus();
        std::lock_guard<std::mutex> lock(bus.mutex);
        // upper_bound followed by one step back finds the block with the greatest start not above
        // BusAddr. With a 64-byte block at 0x1000, BusAddr 0x1010 gives offset 16 and passes,
        // while 0x1040 gives offset 64 and is refused.
        auto it = bus.memory.upper_bound(params->BusAddr);
        // When BusAddr lies below every block start, no block precedes it.
        if (it == bus.memory.begin()) return KvInvalidAddress;
        --it;
        const uint32_t offset = params->BusAddr - it->first;
        if (offset >= it->second.size || offset % sizeof(uint32_t) != 0) return KvInvalidAddress;
        // The size check is written as size minus offset so it cannot overflow; offset < size is
        // already known here.
        if (params->ByteCount > it->second.size - offset) return KvInvalidSize;
        block = it->second.words;
        host = block.get() + offset / sizeof(uint32_t);
    }
    const uint32_t words = params->ByteCount / sizeof(uint32_t);
    // The transfer runs without the bus lock and passes the caller's timeout and channel through
    // to the board.
    return fromBoard ? board->TransferFromInput(host, words, timeoutMs, channel)
                     : board->TransferToOutput(host, words, timeoutMs, channel);
}

// The request is capped at bus.memoryGrant, and Size is rewritten to what was granted. Addresses
// come from a counter that only grows. Each block is padded to kBusAddressAlign and followed by
// one more alignment unit.
KV_API KvStatus KV_CALL PlxPci_PhysicalMemoryAllocate(DeviceObject *device, PhysMemDesc *memory, uint8_t) {
    KSIM_INTERCEPT("PlxPci_PhysicalMemoryAllocate");
    if (device == nullptr || memory == nullptr) return KvNullParam;
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (OpenDevice(bus, device) == nullptr) return KvInvalidHandle;
    if (memory->Size == 0) return KvInvalidSize;
    // Asking for 100 bytes with a grant of 64 gives 64.
    const uint32_t granted = memory->Size < bus.memoryGrant ? memory->Size : bus.memoryGrant;
    memory->UserAddr = 0;
    memory->BusAddr = 0;
    memory->Size = granted;
    if (granted == 0) return KvSuccess;  // an injected refusal that reports success
    // The span rounds up to the alignment: with alignment A, a grant of A+1 bytes spans 2A.
    const uint32_t span = (granted + kBusAddressAlign - 1) / kBusAddressAlign * kBusAddressAlign;
    // The limit is written as a subtraction from UINT32_MAX so the check itself cannot wrap the
    // 32-bit address.
    if (bus.nextBusAddress > UINT32_MAX - span - kBusAddressAlign) return KvInsufficientResources;
    // The word count rounds up, so 10 granted bytes get 3 words.
    const size_t words = (static_cast<size_t>(granted) + sizeof(uint32_t) - 1) / sizeof(uint32_t);
    // The () value-initialises every word to zero, and nothrow gives null instead of throwing.
    // shared_ptr<uint32_t[]> frees the block with delete[].
    std::shared_ptr<uint32_t[]> block(new (std::nothrow) uint32_t[words]());
    if (!block) return KvInsufficientResources;
    const uint32_t address = bus.nextBusAddress;
    bus.nextBusAddress += span + kBusAddressAlign;  // a gap, so that overruns are caught
    // The recorded size is the granted byte count, not the padded span, and the DMA bounds check
    // tests against it. UserAddr stays 0 until PhysicalMemoryMap.
    bus.memory[address] = MemoryBlock{block, granted, false};
    memory->BusAddr = address;
    return KvSuccess;
}

// Only an exact block start is found; an address inside a block is refused. The user address is
// the host pointer to the block's words, and mapping a block twice is accepted.
KV_API KvStatus KV_CALL PlxPci_PhysicalMemoryMap(DeviceObject *device, PhysMemDesc *memory) {
    KSIM_INTERCEPT("PlxPci_PhysicalMemoryMap");
    if (device == nullptr || memory == nullptr) return KvNullParam;
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (OpenDevice(bus, device) == nullptr) return KvInvalidHandle;
    const auto it = bus.memory.find(static_cast<uint32_t>(memory->BusAddr));
    // The cast truncates before find, so this range test is what rejects a wider address that
    // would truncate onto a block start.
    if (memory->BusAddr > UINT32_MAX || it == bus.memory.end()) return KvInvalidAddress;
    it->second.mapped = true;
    memory->UserAddr = reinterpret_cast<uintptr_t>(it->second.words.get());
    return KvSuccess;
}

// Only a mapped block can be unmapped, so a second unmap gets KvInvalidAddress.
KV_API KvStatus KV_CALL PlxPci_PhysicalMemoryUnmap(DeviceObject *device, PhysMemDesc *memory) {
    KSIM_INTERCEPT("PlxPci_PhysicalMemoryUnmap");
    if (device == nullptr || memory == nullptr) return KvNullParam;
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (OpenDevice(bus, device) == nullptr) return KvInvalidHandle;
    const auto it = bus.memory.find(static_cast<uint32_t>(memory->BusAddr));
    if (memory->BusAddr > UINT32_MAX || it == bus.memory.end() || !it->second.mapped) return KvInvalidAddress;
    it->second.mapped = false;
    memory->UserAddr = 0;
    return KvSuccess;
}

KV_API KvStatus KV_CALL PlxPci_PhysicalMemoryFree(DeviceObject *device, PhysMemDesc *memory) {
    KSIM_INTERCEPT("PlxPci_PhysicalMemoryFree");
    if (device == nullptr || memory == nullptr) return KvNullParam;
    Bus &bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (OpenDevice(bus, device) == nullptr) return KvInvalidHandle;
    const auto it = bus.memory.find(static_cast<uint32_t>(memory->BusAddr));
    if (memory->BusAddr > UINT32_MAX || it == bus.memory.end()) return KvInvalidAddress;
    // Erasing drops the map's reference to the words. A transfer that already copied the block's
    // shared_ptr keeps them until it returns. Mapped and unmapped blocks are freed alike.
    bus.memory.erase(it);
    memory->UserAddr = 0;
    memory->BusAddr = 0;
    return KvSuccess;
}

KV_API KvStatus KV_CALL Pelm_RegisterForNotification(DeviceObject *device, InterruptRecord *sources,
                                                     NotifyRecord *notify) {
    KSIM_INTERCEPT("Pelm_RegisterForNotification");
    std::shared_ptr<Board> board;
    if (const KvStatus s = BoardOf(device, &board); s != KvSuccess) return s;
    if (sources == nullptr || notify == nullptr) return KvNullParam;
    // Only the local and the two DMA channel bits are kept. A request naming none of them is
    // refused.
    const uint8_t flags = sources->Flags & (KV_INT_LOCAL | KV_INT_DMA_CH0 | KV_INT_DMA_CH1);
    if (flags == 0) return KvInvalidData;
    // The record's Event is converted to an OS event before it reaches the board. A refusal by the
    // board is also reported as KvInvalidData.
    return board->Register(notify, flags, OsEventFromRecord(notify->Event)) ? KvSuccess : KvInvalidData;
}

KV_API KvStatus KV_CALL Pelm_CancelNotification(DeviceObject *device, NotifyRecord *notify) {
    KSIM_INTERCEPT("Pelm_CancelNotification");
    std::shared_ptr<Board> board;
    if (const KvStatus s = BoardOf(device, &board); s != KvSuccess) return s;
    if (notify == nullptr) return KvNullParam;
    // Any refusal by the board to cancel the record comes back as KvFailed.
    return board->Cancel(notify) ? KvSuccess : KvFailed;
}

}  // extern "C"
