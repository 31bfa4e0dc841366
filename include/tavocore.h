/* tavocore: the board API of the Ovrin PCI analog I/O board.
 *
 * Boards are numbered 1 to 10 in the order Tavo_FindBoards found them.
 * Every export takes a pointer to the caller's 32-bit status word. The
 * library writes it only when a step fails, with that step's status, and
 * never clears it: set it to 0 before a call and it still reads 0 after a
 * call without failure. Calls for one board are not to overlap.
 *
 * Refused calls. Every export that takes a board number refuses one outside
 * 1 to 10 with ApiInvalidBoardNumber (550) and touches nothing; the result
 * is then 0 for the exports returning a value or a count (Tavo_Read_Local32,
 * Tavo_EnableInterrupt, Tavo_Autocal, the DMA transfers,
 * Tavo_Get_Physical_Memory) and 550 for those returning a status.
 * Tavo_Get_Handle keeps its own rule: board 0 or above 10 gives 518 and -1.
 * A DMA transfer of more words than the board's host buffer holds (what
 * korvane granted for it, at most TAVO_DMA_MAX_WORDS) is refused with
 * ApiInvalidDMANumWords (551) and result 0, nothing copied; a missing caller array,
 * PhysMemDesc or NotifyRecord with ApiNullParam (514), korvane not called. A DMA
 * transfer of 0 words returns 0 without calling korvane or storing a status.
 * A status word pointer of NULL is
 * allowed: nothing is stored. Tavo_FindBoards with a NULL listing buffer
 * still searches. A failed register read yields 0, and a read-modify-write
 * whose read failed starts from 0. After Tavo_Close_Handle, transfers
 * return 0 until the next Tavo_Get_Handle. Tavo_Close_Handle empties the
 * record of each buffer it released; a block that korvane refused to free
 * keeps its record, and the board's next Tavo_Close_Handle or
 * Tavo_Get_Handle frees it first (a second refusal is stored in the status
 * word; the open then reserves new buffers all the same). */
#ifndef TAVOCORE_H
#define TAVOCORE_H

/** @file
 * @brief The board API: the 21 exports, the status values and the limits.
 *
 * The conventions every export follows (board numbers, the status word,
 * refusals, threads) are on the @ref index "main page". Link with
 * `-ltavocore` (pkg-config `tavocore`) or `tavocore::tavocore` (CMake
 * package `tavocore`).
 */

#include <stdint.h>

#include "tavocore_records.h"
#include "tavocore_regs.h"

#if defined(_WIN32)
/** The exports' calling convention: cdecl (the caller cleans the stack). */
#define TAVO_CALL __cdecl
#if defined(TAVOCORE_BUILD)
#define TAVO_API __declspec(dllexport)
#else
/** Marks an export: imported from tavocore.dll, or exported while tavocore builds. */
#define TAVO_API __declspec(dllimport)
#endif
#else
/** The exports' calling convention: the platform's C convention. */
#define TAVO_CALL
#if defined(TAVOCORE_BUILD)
#define TAVO_API __attribute__((visibility("default")))
#else
/** Marks an export: visible from libtavocore.so.1 while tavocore builds, nothing for its callers. */
#define TAVO_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @defgroup status Status values
 * @brief What the status word holds after a failed step.
 *
 * Every export takes a pointer to the caller's status word and stores there
 * the status of each step that fails: the value korvane returned, or one of
 * tavocore's own: #ApiNullParam, #ApiInvalidDeviceInfo,
 * #ApiInsufficientResources, #ApiInvalidBoardNumber and
 * #ApiInvalidDMANumWords. #ApiSuccess is never stored: set the word to 0
 * before a call and it reads 0 after one without failure.
 * @{ */

/** Status values. ApiSuccess is success; the rest name failures. */
enum TavoStatus {
    ApiSuccess = 512,                   /**< Success; returned, never stored. */
    ApiFailed = 513,                    /**< Failed, without a closer reason. */
    ApiNullParam = 514,                 /**< A pointer argument was NULL where something must be. */
    ApiUnsupportedFunction = 515,       /**< korvane does not offer the function. */
    ApiNoActiveDriver = 516,            /**< No kernel driver is loaded under korvane. */
    ApiConfigAccessFailed = 517,        /**< PCI configuration access failed. */
    ApiInvalidDeviceInfo = 518,         /**< Tavo_Get_Handle: board 0 or above 10; korvane: unknown device. */
    ApiInvalidDriverVersion = 519,      /**< The driver's version does not fit korvane's. */
    ApiInvalidOffset = 520,             /**< Register offset outside the BAR. */
    ApiInvalidData = 521,               /**< A value korvane does not accept. */
    ApiInvalidSize = 522,               /**< A size korvane does not accept. */
    ApiInvalidAddress = 523,            /**< An address korvane does not accept. */
    ApiInvalidAccessType = 524,         /**< An access width korvane does not accept. */
    ApiInvalidIndex = 525,              /**< An index out of range. */
    ApiInvalidPowerState = 526,         /**< The device's power state forbids the call. */
    ApiInvalidIopSpace = 527,           /**< A local space korvane does not know. */
    ApiInvalidHandle = 528,             /**< The device object is not open. */
    ApiInvalidPciSpace = 529,           /**< A PCI space korvane does not know. */
    ApiInvalidBusIndex = 530,           /**< A PCI bus that does not exist. */
    ApiInsufficientResources = 531,     /**< Memory or an event could not be had (a DMA buffer, Tavo_Autocal's event). */
    ApiWaitTimeout = 532,               /**< A wait ended by its time-out (a DMA transfer after 2 seconds). */
    ApiWaitCanceled = 533,              /**< A wait was cancelled. */
    ApiDmaChannelUnavailable = 534,     /**< The DMA channel is in use. */
    ApiDmaChannelInvalid = 535,         /**< The DMA channel is not open or does not exist. */
    ApiDmaDone = 536,                   /**< The DMA transfer had already ended. */
    ApiDmaPaused = 537,                 /**< The DMA channel is paused. */
    ApiDmaInProgress = 538,             /**< A DMA transfer is still running on the channel. */
    ApiDmaCommandInvalid = 539,         /**< A DMA command korvane does not know. */
    ApiDmaInvalidChannelPriority = 540, /**< A DMA channel priority korvane does not know. */
    ApiDmaSglPagesGetError = 541,       /**< Scatter-gather pages could not be had. */
    ApiDmaSglPagesLockError = 542,      /**< Scatter-gather pages could not be locked. */
    ApiMuFifoEmpty = 543,               /**< The message unit's FIFO is empty. */
    ApiMuFifoFull = 544,                /**< The message unit's FIFO is full. */
    ApiPowerDown = 545,                 /**< The device is powered down. */
    ApiHSNotSupported = 546,            /**< Hot swap is not supported. */
    ApiVPDNotSupported = 547,           /**< Vital product data is not supported. */
    ApiDeviceInUse = 548,               /**< The device is open elsewhere. */
    ApiDmaNotReady = 549,               /**< The DMA engine is not ready. */
    ApiInvalidBoardNumber = 550,        /**< A board number outside 1 to 10 (every export but Tavo_FindBoards and Tavo_Get_Handle). */
    ApiInvalidDMANumWords = 551         /**< A DMA transfer of more words than the board's host buffer holds. */
};

/** @} */

/** @defgroup limits Limits and result values
 * @brief Sizes the caller provides for, and the results of Tavo_Autocal.
 * @{ */

/** Board numbers run from 1 to TAVO_MAX_BOARDS. */
#define TAVO_MAX_BOARDS 10
/** Bytes of the listing buffer that Tavo_FindBoards fills: ten lines of at
 * most 79 characters and the terminating NUL. */
#define TAVO_BOARD_LIST_SIZE 791
/** Bytes of each of a board's two host DMA buffers (input and output). */
#define TAVO_DMA_BUFFER_BYTES 0x20000u
/** The most words one DMA transfer moves: 32768. */
#define TAVO_DMA_MAX_WORDS (TAVO_DMA_BUFFER_BYTES / 4u)
/** Tavo_Autocal: the calibration ended and the board reports it passed. */
#define TAVO_AUTOCAL_PASSED 1u
/** Tavo_Autocal: the calibration ended and the board reports it failed. */
#define TAVO_AUTOCAL_FAILED 0u
/** Tavo_Autocal: no end-of-calibration interrupt within 10 seconds. */
#define TAVO_AUTOCAL_NO_INTERRUPT 170u /* 0xAA */
/** Tavo_Autocal: no event could be created to wait on. */
#define TAVO_AUTOCAL_NO_EVENT 85u      /* 0x55 */
/** Interrupt kind: the board's own interrupt, its conditions selected in INT_CNTRL. */
#define TAVO_INT_KIND_LOCAL 0
/** Interrupt kind: the end-of-transfer interrupt of a DMA channel. */
#define TAVO_INT_KIND_DMA 1

/** @} */

/** @defgroup discovery Discovery and handles
 * @brief Finding the boards, opening one with its DMA buffers, closing it.
 *
 * A session with one board:
 * @code
 * char list[TAVO_BOARD_LIST_SIZE];
 * int32_t status = 0;
 * uint32_t count = Tavo_FindBoards(list, &status);
 * fputs(list, stdout);                 // one line a board, or "No Devices Available"
 * if (count >= 1) {
 *     Tavo_Get_Handle(&status, 1);     // opens board 1, reserves its DMA buffers
 *     if (status == 0) {
 *         Tavo_Initialize(1, &status);
 *         // ... register access, interrupts, DMA ...
 *     }
 *     Tavo_Close_Handle(1, &status);   // releases the buffers and the board
 * }
 * if (status != 0)
 *     fprintf(stderr, "a step failed: status %ld\n", (long)status);
 * @endcode
 * @{ */

/** Searches for the boards and lists them.
 *
 * Asks korvane for one device after another and keeps those that carry the
 * board's PCI bridge, at most #TAVO_MAX_BOARDS; they become boards 1, 2, ...
 * in that order until the next search. Open boards stay open.
 *
 * @param list Caller's buffer of at least #TAVO_BOARD_LIST_SIZE bytes; it
 *   receives one line a board,
 *   `Board # - 1 : Bus - 1 : Slot - 4 : Type - 1234 : Ser# - <model>`
 *   (bus and slot in hexadecimal, the type being the subsystem device ID),
 *   or `No Devices Available` and a newline when none was found. NULL: the
 *   search runs all the same, without a listing.
 * @param status Caller's status word; this export never writes it. May be NULL.
 * @return The number of boards found, 0 to #TAVO_MAX_BOARDS.
 */
TAVO_API uint32_t TAVO_CALL Tavo_FindBoards(char *list, int32_t *status);

/** Opens a board and reserves its two DMA buffers.
 *
 * Opens the board's device through korvane, asks korvane for its driver's
 * properties (into a 4 KiB record of the library's own; nothing in it is
 * used), and reserves an input and an output host buffer of
 * #TAVO_DMA_BUFFER_BYTES each, which the DMA transfers use until
 * Tavo_Close_Handle. Pair each call with one
 * Tavo_Close_Handle. A block left over from an earlier close that korvane
 * refused to free is freed first.
 *
 * Note the argument order: the status word comes first here.
 *
 * @param status Caller's status word. Stores #ApiInvalidDeviceInfo (518)
 *   for board 0 or above 10, korvane's status when the device does not
 *   open, #ApiInsufficientResources (531) when a buffer cannot be reserved
 *   or mapped in full, or korvane's status when a left-over block is not
 *   freed. May be NULL.
 * @param board Board number, 1 to the count of the last Tavo_FindBoards.
 * @return -1 when a step fails (the device may stay open: close it);
 *   otherwise the board count of the last search. A board number the last
 *   search did not find opens nothing, stores nothing and also returns the
 *   count.
 */
TAVO_API int32_t TAVO_CALL Tavo_Get_Handle(int32_t *status, uint32_t board);

/** Releases a board's DMA buffers and closes it.
 *
 * Unmaps and frees the input, then the output buffer, then closes the
 * device; every step runs whatever the earlier ones returned. A buffer's
 * record is emptied once korvane has freed it; a block korvane refused to
 * free is freed by the board's next Tavo_Close_Handle or Tavo_Get_Handle.
 * Transfers return 0 from here until the next Tavo_Get_Handle.
 *
 * @param board Board number, 1 to 10.
 * @param status Caller's status word: korvane's status of each failed step,
 *   or #ApiInvalidBoardNumber (550). May be NULL.
 * @return The status of the device close, or #ApiInvalidBoardNumber.
 */
TAVO_API int32_t TAVO_CALL Tavo_Close_Handle(uint32_t board, int32_t *status);

/** @} */

/** @defgroup registers Registers and modes
 * @brief 32-bit access to the board's local registers, and six fixed
 * register operations.
 *
 * Each access reads or writes the board itself; the library keeps no copy.
 * The operations that change some bits read the register, change those bits
 * and write the rest back; the write is made even when the read failed (it
 * then starts from 0), and is not atomic with respect to another thread
 * writing the same register. Register offsets and fields: @ref regs.
 * @{ */

/** Reads a local register.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param status Caller's status word: korvane's status if the read fails,
 *   #ApiInvalidBoardNumber (550). May be NULL.
 * @param offset Byte offset of the register (#TavoRegister: #BCR to #AUTOCAL).
 * @return The register's value; 0 when the read fails or the board number
 *   is refused. A read of #IN_DATA takes the next word of the input buffer.
 */
TAVO_API uint32_t TAVO_CALL Tavo_Read_Local32(uint32_t board, int32_t *status, uint32_t offset);

/** Writes a local register.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param status Caller's status word: korvane's status if the write fails,
 *   #ApiInvalidBoardNumber (550). May be NULL.
 * @param offset Byte offset of the register (#TavoRegister).
 * @param value The 32-bit value written (note: after the offset).
 * @return The write's status (#ApiSuccess on success), or #ApiInvalidBoardNumber.
 */
TAVO_API int32_t TAVO_CALL Tavo_Write_Local32(uint32_t board, int32_t *status, uint32_t offset,
                                              uint32_t value);

/** Starts the board's initialization: writes BOARD_INIT alone to #BCR.
 *
 * Every other bit of BCR is written as 0, without reading it first. The
 * board takes a few milliseconds; BCR reads #BCR_INIT_DONE once it has
 * finished and passed.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param status Caller's status word: korvane's status if the write fails,
 *   #ApiInvalidBoardNumber (550). May be NULL.
 * @return The write's status, or #ApiInvalidBoardNumber.
 */
TAVO_API int32_t TAVO_CALL Tavo_Initialize(uint32_t board, int32_t *status);

/** Sets the input mode: field INPUT_MODE of #BCR takes bits 0 to 2 of @p mode.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param status Caller's status word: korvane's status of a failed read or
 *   write, #ApiInvalidBoardNumber (550). May be NULL.
 * @param mode A #TavoInputMode (differential, single-ended, the self-tests,
 *   or an output on input channel 0); bits 3 to 31 are ignored.
 * @return The write's status, or #ApiInvalidBoardNumber.
 */
TAVO_API int32_t TAVO_CALL Tavo_Set_Input_Mode(uint32_t board, int32_t *status, uint32_t mode);

/** Sets the output mode: OUT_SIMULT of #BCR takes bit 0 of @p mode.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param status Caller's status word: korvane's status of a failed read or
 *   write, #ApiInvalidBoardNumber (550). May be NULL.
 * @param mode 1: the outputs change together (simultaneous); 0: each as it
 *   is written (sequential). Bits 1 to 31 are ignored.
 * @return The write's status, or #ApiInvalidBoardNumber.
 */
TAVO_API int32_t TAVO_CALL Tavo_Set_Output_Mode(uint32_t board, int32_t *status, uint32_t mode);

/** Empties the board's input data buffer: sets IN_CLEAR in #IN_CNTRL.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param status Caller's status word: korvane's status of a failed read or
 *   write, #ApiInvalidBoardNumber (550). May be NULL.
 * @return The write's status, or #ApiInvalidBoardNumber.
 */
TAVO_API int32_t TAVO_CALL Tavo_Clear_Input_Buffer(uint32_t board, int32_t *status);

/** Empties the board's output data buffer: sets OUT_CLEAR in #OUT_CNTRL.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param status Caller's status word: korvane's status of a failed read or
 *   write, #ApiInvalidBoardNumber (550). May be NULL.
 * @return The write's status, or #ApiInvalidBoardNumber.
 */
TAVO_API int32_t TAVO_CALL Tavo_Clear_Output_Buffer(uint32_t board, int32_t *status);

/** @} */

/** @defgroup interrupts Interrupts, notification and autocalibration
 * @brief Interrupt sources on and off, an event set at each interrupt, and
 * the autocalibration.
 *
 * A source is named by a kind and a value. Kind #TAVO_INT_KIND_LOCAL: the
 * board's own interrupt; the value is laid out like #INT_CNTRL, up to three
 * selections in INT_A, INT_B and INT_C. Kind #TAVO_INT_KIND_DMA: the
 * interrupt of a DMA channel; the value is the channel, 0 or (any nonzero
 * value) 1.
 *
 * korvane sets the caller's event from its own thread at each interrupt
 * of a registered source. Waiting for the input buffer's threshold
 * interrupt, as examples/stream_to_file.c does (Linux: an eventfd, its
 * descriptor plus one in the record):
 * @code
 * const uint32_t threshold = TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD);
 * NotifyRecord notify;
 * memset(&notify, 0, sizeof notify);
 * int fd = eventfd(0, EFD_CLOEXEC);
 * notify.Event = (int64_t)fd + 1;
 * Tavo_Write_Local32(board, &status, IN_CNTRL, TAVO_FIELD_PREP(IN_THRESHOLD, 4096));
 * Tavo_EnableInterrupt(board, threshold, TAVO_INT_KIND_LOCAL, &status);
 * Tavo_Register_Interrupt_Notify(board, &notify, threshold, TAVO_INT_KIND_LOCAL, &status);
 * // start rate generator A; then for each block:
 * uint64_t count;
 * read(fd, &count, sizeof count);      // (poll with a time-out) the interrupt came
 * // ... Tavo_DMA_FROM_Buffer(board, 0, 4096, words, &status) ...
 * Tavo_Cancel_Interrupt_Notify(board, &notify, &status);
 * close(fd);
 * Tavo_DisableInterrupt(board, threshold, TAVO_INT_KIND_LOCAL, &status);
 * @endcode
 * On Windows the event is an auto-reset CreateEvent handle, widened with
 * sign extension, and the wait WaitForSingleObject.
 *
 * Enable and disable calls for one board share the board's interrupt
 * record: they are not to overlap.
 * @{ */

/** Enables interrupt sources, at the board and at the PCI bridge.
 *
 * Kind #TAVO_INT_KIND_LOCAL: reads #INT_CNTRL; a value below 8 replaces
 * group A (bits 0 to 3), a value with INT_B bits replaces group B, one
 * with INT_C bits group C, the other groups are kept; writes the result
 * and enables the local interrupt at the bridge. Other kinds: enables the
 * DMA channel's interrupt at the bridge, INT_CNTRL untouched. Any nonzero
 * kind counts as DMA.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param value The selection (local) or the DMA channel.
 * @param kind #TAVO_INT_KIND_LOCAL or #TAVO_INT_KIND_DMA.
 * @param status Caller's status word: korvane's status of each failed
 *   step, #ApiInvalidBoardNumber (550). May be NULL.
 * @return Local: the new INT_CNTRL value masked with #INT_FIELDS (0x777).
 *   DMA: @p value. 0 for a refused board number.
 */
TAVO_API uint32_t TAVO_CALL Tavo_EnableInterrupt(uint32_t board, uint32_t value, int32_t kind,
                                                 int32_t *status);

/** Disables interrupt sources.
 *
 * Kind #TAVO_INT_KIND_LOCAL: reads #INT_CNTRL; a value below 15 clears group
 * A, a value with bits in group B (0x0F0) clears group B, one with bits in
 * group C (0xF00) clears group C; writes the result, and disables the local
 * interrupt at the bridge only when no source is left selected. Other
 * kinds: disables the DMA channel's interrupt at the bridge.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param value The selection (local) or the DMA channel, as given to
 *   Tavo_EnableInterrupt.
 * @param kind #TAVO_INT_KIND_LOCAL, or any other value for DMA.
 * @param status Caller's status word: korvane's status of each failed
 *   step, #ApiInvalidBoardNumber (550). May be NULL.
 */
TAVO_API void TAVO_CALL Tavo_DisableInterrupt(uint32_t board, uint32_t value, int32_t kind,
                                              int32_t *status);

/** Has korvane set the caller's event at each interrupt of a source.
 *
 * The registration lasts until Tavo_Cancel_Interrupt_Notify with the same
 * record; in between the event is set at every interrupt of the source and
 * may be waited on any number of times. Enable the source with
 * Tavo_EnableInterrupt as well.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param notify Caller's record, its NotifyRecord::Event set and the rest
 *   zero; it must stay at its address, untouched, until the cancellation.
 *   NULL is refused with #ApiNullParam (514).
 * @param value For kind #TAVO_INT_KIND_DMA the channel; otherwise unused.
 * @param kind #TAVO_INT_KIND_DMA for a DMA channel; any other value means
 *   the board's local interrupt.
 * @param status Caller's status word: korvane's status if the registration
 *   fails, #ApiNullParam (514), #ApiInvalidBoardNumber (550). May be NULL.
 * @return The registration's status (#ApiSuccess on success), or the
 *   refusal's status.
 */
TAVO_API int32_t TAVO_CALL Tavo_Register_Interrupt_Notify(uint32_t board, NotifyRecord *notify,
                                                          uint32_t value, int32_t kind,
                                                          int32_t *status);

/** Ends a registration made by Tavo_Register_Interrupt_Notify: the event is
 * no longer set.
 * @param board Board number, 1 to 10, the board of the registration.
 * @param notify The record the registration was made with, at the same
 *   address. NULL is refused with #ApiNullParam (514).
 * @param status Caller's status word: korvane's status if the cancellation
 *   fails, #ApiNullParam (514), #ApiInvalidBoardNumber (550). May be NULL.
 * @return The cancellation's status, or the refusal's status.
 */
TAVO_API int32_t TAVO_CALL Tavo_Cancel_Interrupt_Notify(uint32_t board, NotifyRecord *notify,
                                                        int32_t *status);

/** Runs the board's autocalibration to its end and tells whether it passed.
 *
 * Selects the end-of-calibration interrupt (INT_A = #INT_SOURCE_AUTOCAL),
 * waits on an event of its own for it, up to 10 seconds, then clears group
 * A of #INT_CNTRL (whatever it held before) and reads AUTOCAL_PASS. Blocks
 * the caller for the calibration's time. Leaves no registration and no
 * event behind; the gains and offsets are then readable through #AUTOCAL.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param status Caller's status word: korvane's status of each failed
 *   step, #ApiInsufficientResources (531) when no event can be created,
 *   #ApiInvalidBoardNumber (550). The time-out itself stores nothing. May
 *   be NULL.
 * @return #TAVO_AUTOCAL_PASSED (1), #TAVO_AUTOCAL_FAILED (0, also for a
 *   refused board number), #TAVO_AUTOCAL_NO_INTERRUPT (170, 0xAA) or
 *   #TAVO_AUTOCAL_NO_EVENT (85, 0x55).
 */
TAVO_API uint32_t TAVO_CALL Tavo_Autocal(uint32_t board, int32_t *status);

/** @} */

/** @defgroup dma DMA channels, transfers and physical memory
 * @brief Blocks of 32-bit words between the caller's arrays and the board's
 * data buffers, through the board's two host buffers.
 *
 * A channel (0 or 1; only bit 0 of the argument counts) is opened before
 * its transfers and closed after them; the library does not track which
 * are open. Each transfer starts at the first word of the host buffer,
 * moves at most #TAVO_DMA_MAX_WORDS words and blocks its caller until the
 * block has moved, for at most 2 seconds. Both channels share the board's
 * two buffers: transfers for one board are not to overlap.
 *
 * @code
 * uint32_t words[4096];
 * Tavo_Open_DMA_Channel(board, 0, &status);
 * // after the threshold interrupt: the board's input buffer holds 4096 words
 * int32_t transfer = 0;
 * uint32_t moved = Tavo_DMA_FROM_Buffer(board, 0, 4096, words, &transfer);
 * if (moved != 4096)
 *     fprintf(stderr, "transfer failed: status %ld\n", (long)transfer);
 * Tavo_Close_DMA_Channel(board, 0, &status);
 * @endcode
 * @{ */

/** Opens a DMA channel of the board's PCI bridge.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param channel 0 or 1 (only bit 0 counts: 2 is channel 0).
 * @param status Caller's status word: korvane's status if the open fails,
 *   #ApiInvalidBoardNumber (550). May be NULL.
 * @return The open's status, or #ApiInvalidBoardNumber.
 */
TAVO_API int32_t TAVO_CALL Tavo_Open_DMA_Channel(uint32_t board, uint32_t channel, int32_t *status);

/** Closes a DMA channel opened by Tavo_Open_DMA_Channel.
 * @param board Board number, 1 to 10.
 * @param channel 0 or 1 (only bit 0 counts).
 * @param status Caller's status word: korvane's status if the close fails,
 *   #ApiInvalidBoardNumber (550). May be NULL.
 * @return The close's status, or #ApiInvalidBoardNumber.
 */
TAVO_API int32_t TAVO_CALL Tavo_Close_DMA_Channel(uint32_t board, uint32_t channel, int32_t *status);

/** Sends words to the board's output data buffer (#OUT_DATA) by DMA.
 *
 * Copies the caller's words into the board's output host buffer, then
 * moves them in one transfer. A failed transfer has already overwritten
 * the host buffer.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param channel An open DMA channel, 0 or 1 (only bit 0 counts).
 * @param words Words to send, at most what the output buffer holds
 *   (#TAVO_DMA_MAX_WORDS). 0 moves nothing: no korvane call, status untouched.
 * @param source The caller's words (#OUT_DATA words: OUT_CODE, OUT_CHAN,
 *   END_OF_FRAME, END_OF_BUFFER).
 * @param status Caller's status word: korvane's status if the transfer
 *   fails or times out, #ApiInvalidDMANumWords (551) for too many words,
 *   #ApiNullParam (514) for a NULL @p source with words to send,
 *   #ApiInvalidBoardNumber (550). Untouched when the board is not open.
 *   May be NULL.
 * @return @p words once they have moved; 0 on any failure or refusal, for a
 *   board that is not open (before Tavo_Get_Handle, after
 *   Tavo_Close_Handle), and for 0 words.
 */
TAVO_API uint32_t TAVO_CALL Tavo_DMA_TO_Buffer(uint32_t board, uint32_t channel, uint32_t words,
                                               const uint32_t *source, int32_t *status);

/** Fetches words from the board's input data buffer (#IN_DATA) by DMA.
 *
 * Moves the words into the board's input host buffer in one transfer,
 * then copies them to the caller. A failed transfer leaves the caller's
 * array untouched.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param channel An open DMA channel, 0 or 1 (only bit 0 counts).
 * @param words Words to fetch, at most what the input buffer holds
 *   (#TAVO_DMA_MAX_WORDS). 0 moves nothing: no korvane call, status untouched.
 * @param destination The caller's array for @p words words (#IN_DATA
 *   words: IN_SAMPLE, FIRST_CHAN on channel 0 of each scan).
 * @param status Caller's status word: korvane's status if the transfer
 *   fails or times out, #ApiInvalidDMANumWords (551) for too many words,
 *   #ApiNullParam (514) for a NULL @p destination with words to fetch,
 *   #ApiInvalidBoardNumber (550). Untouched when the board is not open.
 *   May be NULL.
 * @return @p words once they are in the caller's array; 0 on any failure
 *   or refusal, for a board that is not open, and for 0 words.
 */
TAVO_API uint32_t TAVO_CALL Tavo_DMA_FROM_Buffer(uint32_t board, uint32_t channel, uint32_t words,
                                                 uint32_t *destination, int32_t *status);

/** Reserves and maps further host memory that the board can reach.
 *
 * The library keeps no record of it: it belongs to the caller's descriptor
 * until Tavo_Free_Physical_Memory.
 * @param board Board number, 1 to 10, opened by Tavo_Get_Handle.
 * @param memory Caller's descriptor, prepared with PhysMemDesc::UserAddr 0
 *   and PhysMemDesc::Size the bytes wanted; receives the addresses and the
 *   size granted. NULL is refused with #ApiNullParam (514).
 * @param smallerOk Nonzero: a smaller block will do.
 * @param status Caller's status word: korvane's status if the reservation
 *   or the mapping fails, #ApiNullParam (514), #ApiInvalidBoardNumber (550).
 *   May be NULL.
 * @return The size granted in bytes; 0 on failure or refusal.
 */
TAVO_API uint32_t TAVO_CALL Tavo_Get_Physical_Memory(uint32_t board, PhysMemDesc *memory,
                                                     uint8_t smallerOk, int32_t *status);

/** Unmaps and frees memory reserved by Tavo_Get_Physical_Memory.
 *
 * The free runs even when the unmap failed.
 * @param board Board number, 1 to 10, the board it was reserved for.
 * @param memory The descriptor Tavo_Get_Physical_Memory filled. NULL is
 *   refused with #ApiNullParam (514).
 * @param status Caller's status word: korvane's status of the unmap or the
 *   free, #ApiNullParam (514), #ApiInvalidBoardNumber (550). May be NULL.
 * @return The free's status, or the refusal's status.
 */
TAVO_API int32_t TAVO_CALL Tavo_Free_Physical_Memory(uint32_t board, PhysMemDesc *memory,
                                                     int32_t *status);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
