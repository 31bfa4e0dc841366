/* Records that a caller of tavocore passes to the board API and that
 * tavocore hands on, byte for byte, to the bus-access library korvane.
 * Their sizes and offsets are fixed: the same on 32-bit and 64-bit builds. */
#ifndef TAVOCORE_RECORDS_H
#define TAVOCORE_RECORDS_H

/** @file
 * @brief The records a caller passes to the board API: PhysMemDesc and
 * NotifyRecord, of fixed size and layout on 32-bit and 64-bit builds.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A block of host memory that the board can reach by DMA (32 bytes).
 *
 * Tavo_Get_Physical_Memory fills the caller's; prepare it with UserAddr 0
 * and Size the bytes wanted, the rest zero. */
typedef struct PhysMemDesc {
    uint64_t UserAddr;  /**< Offset 0: user address of the mapping, 0 = none. */
    uint64_t BusAddr;   /**< Offset 8: bus address; its low 32 bits go to the DMA engine. */
    uint8_t Korvane[8]; /**< Offset 16: korvane's own; left as korvane set it. */
    uint32_t Size;      /**< Offset 24: bytes wanted on input, granted on output, 0 = none. */
    uint32_t Reserved;  /**< Offset 28: unused, 0. */
} PhysMemDesc;

/** Carries an operating-system event to korvane, which sets it at each
 * interrupt registered with it (24 bytes).
 *
 * Offsets 0 to 15 are korvane's: a caller zeroes the record, sets only the
 * event and passes the same record, at the same address and untouched, to
 * Tavo_Cancel_Interrupt_Notify. The event is auto-reset: on Windows an
 * event handle (CreateEvent, not set, no name), on Linux an eventfd's
 * descriptor plus one (the caller reads the counter back to zero after
 * each wake-up). */
typedef struct NotifyRecord {
    uint8_t Korvane[16]; /**< Offset 0: korvane's own; zero before the registration. */
    int64_t Event;       /**< Offset 16: the event handle, widened with sign extension. */
} NotifyRecord;

#ifdef __cplusplus
}
/** static_assert in C++, _Static_assert in C: the layout checks below. */
#define TAVO_STATIC_ASSERT static_assert
#else
/** static_assert in C++, _Static_assert in C: the layout checks below. */
#define TAVO_STATIC_ASSERT _Static_assert
#endif

TAVO_STATIC_ASSERT(sizeof(PhysMemDesc) == 32, "PhysMemDesc is 32 bytes");
TAVO_STATIC_ASSERT(offsetof(PhysMemDesc, UserAddr) == 0, "PhysMemDesc.UserAddr");
TAVO_STATIC_ASSERT(offsetof(PhysMemDesc, BusAddr) == 8, "PhysMemDesc.BusAddr");
TAVO_STATIC_ASSERT(offsetof(PhysMemDesc, Size) == 24, "PhysMemDesc.Size");
TAVO_STATIC_ASSERT(sizeof(NotifyRecord) == 24, "NotifyRecord is 24 bytes");
TAVO_STATIC_ASSERT(offsetof(NotifyRecord, Event) == 16, "NotifyRecord.Event");

#endif
