// Finding the boards, opening a board with its two DMA buffers, closing it.
#include <stdio.h>
#include <string.h>

#include "board_table.h"

namespace {

// The PCI bridge's vendor ID: every Ovrin board carries it.
constexpr uint16_t BRIDGE_VENDOR_ID = 0x10B5;

// Room for what PlxPci_DriverProperties fills. The record's size is the bus
// library's, not ours: a real one may fill more than the DriverProperties
// of korvane.h, so the scratch record is a page, aligned for any field.
constexpr size_t DRIVER_PROPERTIES_ROOM = 4096;
union DriverPropertiesScratch {
    DriverProperties Record;
    alignas(16) uint8_t Room[DRIVER_PROPERTIES_ROOM];
};
static_assert(sizeof(DriverPropertiesScratch) == DRIVER_PROPERTIES_ROOM, "a page, no more");
static_assert(sizeof(DriverProperties) <= DRIVER_PROPERTIES_ROOM, "the record korvane.h names fits");

// Reserves and maps one of the board's DMA buffers; false if korvane refuses
// either step or grants nothing. A failed reservation is not mapped.
bool ReserveBuffer(DeviceObject *device, PhysMemDesc *buffer)
{
    buffer->UserAddr = 0;
    buffer->Size = TAVO_DMA_BUFFER_BYTES;
    KvStatus result = PlxPci_PhysicalMemoryAllocate(device, buffer, 0);
    if (result == KvSuccess)
        result = PlxPci_PhysicalMemoryMap(device, buffer);
    return result == KvSuccess && buffer->Size != 0;
}

// Whether a record still names a block of korvane's: one reserved and not
// yet released, or one whose release korvane refused.
bool HoldsBlock(const PhysMemDesc &buffer)
{
    return buffer.UserAddr != 0 || buffer.BusAddr != 0;
}

// Unmaps and frees one of the board's buffers, storing each refusal. The
// record is emptied only once the block is freed: a block korvane would not
// free keeps its record, so that a later close or open can release it yet.
void ReleaseBuffer(DeviceObject *device, PhysMemDesc *buffer, int32_t *status)
{
    StoreFailure(status, PlxPci_PhysicalMemoryUnmap(device, buffer));
    const KvStatus freed = PlxPci_PhysicalMemoryFree(device, buffer);
    StoreFailure(status, freed);
    if (freed == KvSuccess)
        memset(buffer, 0, sizeof *buffer);
}

// Before a record is reserved over: frees a block it still holds from an
// earlier open, whose release korvane refused then. A second refusal is
// reported; the record is then reserved over all the same, so that the
// board stays usable.
void ReleaseLeftover(DeviceObject *device, PhysMemDesc *buffer, int32_t *status)
{
    if (!HoldsBlock(*buffer))
        return;
    // The close may have unmapped it already: only the free decides.
    if (buffer->UserAddr != 0)
        (void)PlxPci_PhysicalMemoryUnmap(device, buffer);
    StoreFailure(status, PlxPci_PhysicalMemoryFree(device, buffer));
    memset(buffer, 0, sizeof *buffer);
}

} // namespace

extern "C" TAVO_API uint32_t TAVO_CALL Tavo_FindBoards(char *list, int32_t *status)
{
    (void)status; // the search reports through its count and listing only
    // A caller without a listing buffer still gets the search.
    char scratch[TAVO_BOARD_LIST_SIZE];
    if (list == nullptr)
        list = scratch;

    static const char noDevices[] = "No Devices Available\n";
    memcpy(list, noDevices, sizeof noDevices);
    size_t listLength = 0;

    uint32_t count = 0;
    uint8_t deviceNumber = 0;
    for (;;) {
        BoardEntry &entry = BoardTable[count];
        entry.Number = 0;
        entry.Bus = EMPTY_BUS_SLOT;
        entry.Slot = EMPTY_BUS_SLOT;

        DeviceKey key;
        memset(&key, 0xFF, sizeof key); // 0xFF matches any device
        KvStatus found = PlxPci_DeviceFind(&key, deviceNumber);
        ++deviceNumber;

        if (found == KvSuccess && key.VendorId == BRIDGE_VENDOR_ID) {
            if (count == 0)
                list[0] = '\0';
            entry.Number = count + 1;
            entry.Bus = key.Bus;
            entry.Slot = key.Slot;
            entry.Key = key;
            // At most 79 characters: the caller's buffer holds ten such lines.
            int written = snprintf(list + listLength, TAVO_BOARD_LIST_SIZE - listLength,
                                   "Board # - %ld : Bus - %X : Slot - %X : Type - %04X : Ser# - %s\n",
                                   static_cast<long>(entry.Number), static_cast<unsigned>(key.Bus),
                                   static_cast<unsigned>(key.Slot), static_cast<unsigned>(key.SubDeviceId),
                                   FindModelName(key.SubDeviceId));
            if (written > 0)
                listLength += static_cast<size_t>(written);
            ++count;
        }
        // The device number is 8 bits: once it wraps, every number has been
        // asked and a further round would list the same boards again.
        if (found != KvSuccess || count == TAVO_MAX_BOARDS || deviceNumber == 0)
            break;
    }
    BoardCount = count;
    return count;
}

extern "C" TAVO_API int32_t TAVO_CALL Tavo_Get_Handle(int32_t *status, uint32_t board)
{
    if (board == 0 || board > TAVO_MAX_BOARDS) {
        StoreFailure(status, ApiInvalidDeviceInfo);
        return -1;
    }
    for (uint32_t index = 0; index < BoardCount; ++index) {
        if (BoardTable[index].Number != board)
            continue;
        const uint32_t slot = SlotOf(board);
        DeviceObject *device = &DeviceObjects[slot];

        DeviceKey key = BoardTable[index].Key;
        KvStatus opened = PlxPci_DeviceOpen(&key, device);
        if (opened != KvSuccess) {
            StoreFailure(status, opened);
            return -1;
        }
        BoardOpen[slot] = true;
        DriverPropertiesScratch properties;
        (void)PlxPci_DriverProperties(device, &properties.Record); // nothing in it is needed

        ReleaseLeftover(device, &InputBuffers[slot], status);
        ReleaseLeftover(device, &OutputBuffers[slot], status);
        if (!ReserveBuffer(device, &InputBuffers[slot]) || !ReserveBuffer(device, &OutputBuffers[slot])) {
            StoreFailure(status, ApiInsufficientResources);
            return -1;
        }
    }
    return static_cast<int32_t>(BoardCount);
}

extern "C" TAVO_API int32_t TAVO_CALL Tavo_Close_Handle(uint32_t board, int32_t *status)
{
    if (!BoardAccepted(board, status))
        return ApiInvalidBoardNumber;
    const uint32_t slot = SlotOf(board);
    DeviceObject *device = &DeviceObjects[slot];

    ReleaseBuffer(device, &InputBuffers[slot], status);
    ReleaseBuffer(device, &OutputBuffers[slot], status);
    KvStatus closed = PlxPci_DeviceClose(device);
    StoreFailure(status, closed);

    // No transfer before the next Tavo_Get_Handle, even through a record
    // kept for a block that korvane would not free.
    BoardOpen[slot] = false;
    return closed;
}
