// The seventeen korvane functions of the double: each is logged, may be
// scripted to fail, and otherwise acts on the scripted devices.
#include <algorithm>
#include <cstring>

#include "double_state.h"
#include "os_sync.h"

using namespace kdbl;

namespace {

// Written to Opaque[0] on open and cleared on close; DeviceOf treats any object without it as not
// open.
constexpr uint64_t OPEN_MARK = 0x4B44424C4F50454Eull; // marks a DeviceObject the double opened
// Wildcard values for DeviceKey fields in KeyMatches: a field holding one matches any device.
constexpr uint16_t ANY16 = 0xFFFF;
constexpr uint8_t ANY8 = 0xFF;
// Byte pattern for the driver-properties fill, so that bytes written past the caller's record show
// up.
constexpr int DRIVER_PROPERTIES_FILL = 0xA5;

// One call in progress: holds the lock, counts the call and builds its log
// entry, which Return() stores.
class Call {
public:
    // The guard is the first member, so the lock is held from here until the Call is destroyed,
    // covering the whole exported function, its Return and any event it sets. The call is counted
    // before failure checks, so injected and rejected calls still get a number.
    Call(const char *function, const DeviceObject *object) : guard_(State().Lock), state_(State())
    {
        // entry_ is zeroed, so copying at most 39 characters keeps a terminator; longer names are
        // cut.
        std::strncpy(entry_.Function, function, sizeof entry_.Function - 1);
        entry_.ObjectAddress = reinterpret_cast<uintptr_t>(object);
        entry_.Device = DeviceOf(object);
        // Call numbers start at 1 for each function and match the OnCall values KDbl_Fail
        // computes.
        const uint64_t number = ++state_.Calls[function];
        // Every matching failure overwrites the last, so the most recently scripted one wins; a
        // failure scripted with KvSuccess is indistinguishable from none.
        for (const Failure &failure : state_.Failures)
            if (failure.Function == function && (failure.OnCall == 0 || failure.OnCall == number))
                injected_ = failure.Status;
        number_ = number;
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // Arguments past KDBL_MAX_ARGS are silently dropped.
    void Arg(uint64_t value)
    {
        if (entry_.ArgCount < KDBL_MAX_ARGS)
            entry_.Args[entry_.ArgCount++] = value;
    }
    // Overwrites a slot already added, used to put the value read in place of the 0 placeholder;
    // the index is not checked.
    void SetArg(uint32_t index, uint64_t value) { entry_.Args[index] = value; }
    // A third record is dropped; at most KDBL_RECORD_BYTES are copied and the logged size is that
    // clipped size. A null record logs address 0 and no bytes, and a size of 0 logs the address
    // only.
    void Record(const void *record, size_t bytes)
    {
        if (entry_.RecordCount >= KDBL_MAX_RECORDS)
            return;
        const uint32_t index = entry_.RecordCount++;
        entry_.RecordAddress[index] = reinterpret_cast<uintptr_t>(record);
        entry_.RecordSize[index] = static_cast<uint32_t>(std::min<size_t>(bytes, KDBL_RECORD_BYTES));
        if (record != nullptr)
            std::memcpy(entry_.Record[index], record, entry_.RecordSize[index]);
    }

    bool Injected() const { return injected_ != KvSuccess; }
    KvStatus InjectedStatus() const { return injected_; }
    int32_t Device() const { return entry_.Device; }
    uint64_t Number() const { return number_; }
    DoubleState &Shared() { return state_; }

    // Every path of every exported function ends here, storing a copy of the entry; a path that
    // returned otherwise would be counted but not logged.
    KvStatus Return(KvStatus status)
    {
        entry_.Status = status;
        state_.Log.push_back(entry_);
        return status;
    }

private:
    // A handle counts as open only with the mark, an index within Devices and that device still
    // Open, so a handle used after close yields KDBL_NO_DEVICE and then KvInvalidHandle.
    int32_t DeviceOf(const DeviceObject *object) const
    {
        if (object == nullptr || object->Opaque[0] != OPEN_MARK)
            return KDBL_NO_DEVICE;
        const uint64_t index = object->Opaque[1];
        if (index >= state_.Devices.size() || !state_.Devices[index].Open)
            return KDBL_NO_DEVICE;
        return static_cast<int32_t>(index);
    }

    std::lock_guard<std::mutex> guard_;
    DoubleState &state_;
    KDblCall entry_{};
    KvStatus injected_ = KvSuccess;
    uint64_t number_ = 0;
};

bool KeyMatches(const DeviceKey &key, const Device &device)
{
    return (key.VendorId == ANY16 || key.VendorId == device.VendorId) &&
           (key.SubDeviceId == ANY16 || key.SubDeviceId == device.SubDeviceId) &&
           (key.Bus == ANY8 || key.Bus == device.Bus) && (key.Slot == ANY8 || key.Slot == device.Slot);
}

// Blocks are keyed by their starting bus address truncated to 32 bits, so an address inside a
// block, not at its start, finds nothing.
Block *FindBlock(DoubleState &state, uint64_t busAddress)
{
    auto found = state.Blocks.find(static_cast<uint32_t>(busAddress));
    return found == state.Blocks.end() ? nullptr : &found->second;
}

} // namespace

extern "C" {

KV_API KvStatus KV_CALL PlxPci_DeviceFind(DeviceKey *key, uint8_t deviceNumber)
{
    // Records are logged before any check and before the key is overwritten, so the log holds what
    // the caller passed.
    Call call("PlxPci_DeviceFind", nullptr);
    call.Record(key, sizeof *key);
    call.Arg(deviceNumber);
    // An injected status wins over every other check, including a null key.
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (key == nullptr)
        return call.Return(KvNullParam);
    // deviceNumber is zero-based among matching devices: with two matches, 1 picks the second,
    // since matches++ compares before it increments.
    uint32_t matches = 0;
    for (const Device &device : call.Shared().Devices) {
        if (!KeyMatches(*key, device) || matches++ != deviceNumber)
            continue;
        std::memset(key, 0, sizeof *key);
        key->IsValidTag = 1;
        key->Bus = device.Bus;
        key->Slot = device.Slot;
        key->VendorId = device.VendorId;
        // The sub-vendor field is filled with the vendor id.
        key->SubVendorId = device.VendorId;
        key->SubDeviceId = device.SubDeviceId;
        return call.Return(KvSuccess);
    }
    return call.Return(KvInvalidDeviceInfo);
}

KV_API KvStatus KV_CALL PlxPci_DeviceOpen(DeviceKey *key, DeviceObject *object)
{
    Call call("PlxPci_DeviceOpen", object);
    call.Record(key, sizeof *key);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    // The Device logged for an open is whatever the object named before the call, so a fresh
    // object logs KDBL_NO_DEVICE.
    if (key == nullptr || object == nullptr)
        return call.Return(KvNullParam);
    std::vector<Device> &devices = call.Shared().Devices;
    for (size_t index = 0; index < devices.size(); ++index) {
        Device &device = devices[index];
        // Only bus, slot and vendor are compared, and the first matching device is opened.
        if (device.Bus != key->Bus || device.Slot != key->Slot || device.VendorId != key->VendorId)
            continue;
        device.Open = true;
        object->Opaque[0] = OPEN_MARK;
        object->Opaque[1] = index;
        return call.Return(KvSuccess);
    }
    return call.Return(KvInvalidDeviceInfo);
}

KV_API KvStatus KV_CALL PlxPci_DeviceClose(DeviceObject *object)
{
    Call call("PlxPci_DeviceClose", object);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    call.Shared().Devices[static_cast<size_t>(call.Device())].Open = false;
    // Clearing the mark makes the object unresolvable even if the device is opened again through
    // another handle.
    object->Opaque[0] = 0;
    object->Opaque[1] = 0;
    return call.Return(KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_DriverProperties(DeviceObject *object, DriverProperties *properties)
{
    Call call("PlxPci_DriverProperties", object);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    // Size 0 logs only the record's address, as the header describes.
    call.Record(properties, 0);
    if (properties != nullptr) {
        // Not zeros: a fill past the caller's record then breaks what it hits.
        std::memset(properties, DRIVER_PROPERTIES_FILL, call.Shared().DriverPropertiesBytes);
        properties->Version = 1;
    }
    return call.Return(KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_PciBarSpaceRead(DeviceObject *object, uint8_t bar, uint32_t offset, void *data,
                                               uint32_t byteCount, int32_t accessType, uint8_t localAddressing)
{
    Call call("PlxPci_PciBarSpaceRead", object);
    // The sixth slot is a placeholder that becomes the value read; a call that fails before the
    // read logs 0 there.
    for (uint64_t arg : {uint64_t{bar}, uint64_t{offset}, uint64_t{byteCount},
                         static_cast<uint64_t>(accessType), uint64_t{localAddressing}, uint64_t{0}})
        call.Arg(arg);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    if (data == nullptr)
        return call.Return(KvNullParam);
    // The register file is keyed by offset alone: bar, access type and local flag are logged but
    // do not select a register, and 4 bytes are always copied.
    const uint32_t value = call.Shared().Devices[static_cast<size_t>(call.Device())].Registers[offset];
    std::memcpy(data, &value, sizeof value);
    call.SetArg(5, value);
    return call.Return(KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_PciBarSpaceWrite(DeviceObject *object, uint8_t bar, uint32_t offset, void *data,
                                                uint32_t byteCount, int32_t accessType, uint8_t localAddressing)
{
    Call call("PlxPci_PciBarSpaceWrite", object);
    uint32_t value = 0;
    // The value is taken before the failure checks, so even an injected or rejected write logs
    // what it would have written.
    if (data != nullptr)
        std::memcpy(&value, data, sizeof value);
    for (uint64_t arg : {uint64_t{bar}, uint64_t{offset}, uint64_t{byteCount},
                         static_cast<uint64_t>(accessType), uint64_t{localAddressing}, uint64_t{value}})
        call.Arg(arg);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    if (data == nullptr)
        return call.Return(KvNullParam);
    Device &device = call.Shared().Devices[static_cast<size_t>(call.Device())];
    device.Registers[offset] = value;
    // Each rule on this offset with any of its bits set in the value signals every registration of
    // this device; registrations of other devices are left alone.
    for (const auto &[interruptOffset, bits] : device.InterruptWrites) {
        if (interruptOffset != offset || (value & bits) == 0)
            continue;
        for (const Registration &registration : call.Shared().Registrations)
            if (registration.Device == call.Device())
                OsSetEvent(OsEventFromRecord(registration.Event));
    }
    return call.Return(KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_InterruptEnable(DeviceObject *object, InterruptRecord *sources)
{
    Call call("PlxPci_InterruptEnable", object);
    call.Record(sources, sizeof *sources);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    // Interrupt enable and disable keep no state; they only log and check the handle.
    return call.Return(call.Device() == KDBL_NO_DEVICE ? KvInvalidHandle : KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_InterruptDisable(DeviceObject *object, InterruptRecord *sources)
{
    Call call("PlxPci_InterruptDisable", object);
    call.Record(sources, sizeof *sources);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    return call.Return(call.Device() == KDBL_NO_DEVICE ? KvInvalidHandle : KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_DmaChannelOpen(DeviceObject *object, uint8_t channel, DmaChannelProps *properties)
{
    Call call("PlxPci_DmaChannelOpen", object);
    call.Arg(channel);
    call.Record(properties, sizeof *properties);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    // Only channels 0 and 1 exist; no per-channel open state is kept, so close does not require an
    // earlier open.
    return call.Return(channel > 1 ? KvDmaChannelInvalid : KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_DmaChannelClose(DeviceObject *object, uint8_t channel)
{
    Call call("PlxPci_DmaChannelClose", object);
    call.Arg(channel);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    return call.Return(channel > 1 ? KvDmaChannelInvalid : KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_DmaTransferBlock(DeviceObject *object, uint8_t channel, DmaTransferParams *params,
                                                uint64_t timeoutMs)
{
    Call call("PlxPci_DmaTransferBlock", object);
    call.Arg(channel);
    call.Arg(timeoutMs);
    call.Record(params, sizeof *params);
    // Checks run in order: injection, handle, null params, channel, block, size; the first failure
    // decides the status.
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    if (params == nullptr)
        return call.Return(KvNullParam);
    if (channel > 1)
        return call.Return(KvDmaChannelInvalid);
    Block *block = FindBlock(call.Shared(), params->BusAddr);
    if (block == nullptr)
        return call.Return(KvInvalidAddress);
    // The count must be a whole number of 32-bit words and fit the block: ByteCount 10 fails, and
    // so does 0x20000 on a 0x10000 block.
    if (params->ByteCount > block->Bytes.size() || params->ByteCount % sizeof(uint32_t) != 0)
        return call.Return(KvInvalidSize);
    Device &device = call.Shared().Devices[static_cast<size_t>(call.Device())];
    const size_t words = params->ByteCount / sizeof(uint32_t);
    // Transfers always start at the block's first byte, one word at a time.
    for (size_t i = 0; i < words; ++i) {
        uint32_t word = 0;
        if (params->Flags & KV_DMA_LOCAL_TO_HOST) {
            // Inbound words come from the scripted input queue, and 0 is written once it runs dry.
            if (!device.Input.empty()) {
                word = device.Input.front();
                device.Input.pop_front();
            }
            std::memcpy(block->Bytes.data() + i * sizeof word, &word, sizeof word);
        } else {
            std::memcpy(&word, block->Bytes.data() + i * sizeof word, sizeof word);
            // Outbound words are appended to the device's output, read back by KDbl_Output.
            device.Output.push_back(word);
        }
    }
    return call.Return(KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_PhysicalMemoryAllocate(DeviceObject *object, PhysMemDesc *memory, uint8_t smallerOk)
{
    Call call("PlxPci_PhysicalMemoryAllocate", object);
    // smallerOk is logged but does not change how much is granted.
    call.Arg(smallerOk);
    call.Record(memory, sizeof *memory);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    if (memory == nullptr)
        return call.Return(KvNullParam);
    DoubleState &state = call.Shared();
    uint32_t granted = memory->Size;
    // Every limit for this call number or for every call applies, and the smallest wins: a 0x30000
    // request with a 0x18000 limit gets 0x18000.
    for (const GrantLimit &limit : state.Grants)
        if (limit.OnCall == 0 || limit.OnCall == call.Number())
            granted = std::min(granted, limit.Bytes);
    memory->Size = granted;
    memory->BusAddr = 0;
    // A grant of 0 still succeeds, with BusAddr 0 and no block, so KDbl_MemoryBlocks does not
    // count it.
    if (granted != 0) {
        const uint32_t busAddress = state.NextBusAddress;
        // The next address advances by the grant rounded up to BUS_ADDRESS_ALIGN: from 0x20000000,
        // a 0x1234-byte grant moves it to 0x20010000, so blocks never share an aligned range.
        state.NextBusAddress += (granted + BUS_ADDRESS_ALIGN - 1) / BUS_ADDRESS_ALIGN * BUS_ADDRESS_ALIGN;
        state.Blocks[busAddress].Bytes.assign(granted, 0);
        memory->BusAddr = busAddress;
    }
    return call.Return(KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_PhysicalMemoryMap(DeviceObject *object, PhysMemDesc *memory)
{
    Call call("PlxPci_PhysicalMemoryMap", object);
    call.Record(memory, sizeof *memory);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    if (memory == nullptr)
        return call.Return(KvNullParam);
    // Pairs with a zero grant from allocation: success without touching UserAddr.
    if (memory->Size == 0) // nothing was granted: nothing to map
        return call.Return(KvSuccess);
    Block *block = FindBlock(call.Shared(), memory->BusAddr);
    if (block == nullptr)
        return call.Return(KvInvalidAddress);
    block->Mapped = true;
    // UserAddr points into the block's own zero-filled storage, which stays put until the block is
    // erased by free or reset.
    memory->UserAddr = reinterpret_cast<uintptr_t>(block->Bytes.data());
    return call.Return(KvSuccess);
}

// Unmap and free leave the caller's record as it was: clearing it is the
// caller's business, and a test must be able to see whether it did.
KV_API KvStatus KV_CALL PlxPci_PhysicalMemoryUnmap(DeviceObject *object, PhysMemDesc *memory)
{
    Call call("PlxPci_PhysicalMemoryUnmap", object);
    call.Record(memory, sizeof *memory);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    if (memory == nullptr)
        return call.Return(KvNullParam);
    Block *block = FindBlock(call.Shared(), memory->BusAddr);
    // Unmapping requires a prior map, so a second unmap of the same block returns
    // KvInvalidAddress.
    if (block == nullptr || !block->Mapped)
        return call.Return(KvInvalidAddress);
    block->Mapped = false;
    return call.Return(KvSuccess);
}

KV_API KvStatus KV_CALL PlxPci_PhysicalMemoryFree(DeviceObject *object, PhysMemDesc *memory)
{
    Call call("PlxPci_PhysicalMemoryFree", object);
    call.Record(memory, sizeof *memory);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    if (memory == nullptr)
        return call.Return(KvNullParam);
    // Erases by starting bus address whether or not the block is still mapped; freeing twice
    // returns KvInvalidAddress.
    if (call.Shared().Blocks.erase(static_cast<uint32_t>(memory->BusAddr)) == 0)
        return call.Return(KvInvalidAddress);
    return call.Return(KvSuccess);
}

KV_API KvStatus KV_CALL Pelm_RegisterForNotification(DeviceObject *object, InterruptRecord *sources,
                                                     NotifyRecord *notify)
{
    Call call("Pelm_RegisterForNotification", object);
    call.Record(sources, sizeof *sources);
    call.Record(notify, sizeof *notify);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    if (sources == nullptr || notify == nullptr)
        return call.Return(KvNullParam);
    // The record's address is kept to find the registration on cancel, and its event is copied
    // now; duplicates are kept and each is counted.
    call.Shared().Registrations.push_back({notify, call.Device(), notify->Event});
    return call.Return(KvSuccess);
}

KV_API KvStatus KV_CALL Pelm_CancelNotification(DeviceObject *object, NotifyRecord *notify)
{
    Call call("Pelm_CancelNotification", object);
    call.Record(notify, sizeof *notify);
    if (call.Injected())
        return call.Return(call.InjectedStatus());
    if (call.Device() == KDBL_NO_DEVICE)
        return call.Return(KvInvalidHandle);
    std::vector<Registration> &registrations = call.Shared().Registrations;
    // Matches by record address alone and removes only the first match; the registration's device
    // is not compared, and a null record matches nothing because registration rejects null.
    auto found = std::find_if(registrations.begin(), registrations.end(),
                              [notify](const Registration &r) { return r.Record == notify; });
    if (found == registrations.end())
        return call.Return(KvFailed);
    registrations.erase(found);
    return call.Return(KvSuccess);
}

} // extern "C"
