/* Streams scans of input channels 0 to 3 into a data file by interrupt and
 * DMA: the board interrupts each time its input buffer holds a block of 4096
 * words, and each interrupt moves one block by DMA. The file holds exactly
 * the words delivered, as 32-bit little-endian words with no header, the
 * format of tavoprobe's data files. Every failed transfer, interrupt
 * time-out, short write or broken scan is reported, and makes the exit
 * status 1.
 * Usage: stream_to_file [file [blocks [rate [board]]]]
 *        (defaults: TavoData0000.txt, 20 blocks, 10000 scans a second, board 1) */
#include <string.h>

#include "example_board.h"

#define BLOCK_WORDS 4096u
#define SCAN_WORDS 4u
#define DMA_CHANNEL 0u
#define INTERRUPT_TIMEOUT_MS 2000u
/* INT_B = 1: an interrupt each time the input buffer reaches IN_THRESHOLD. */
#define THRESHOLD_INTERRUPT TAVO_FIELD_PREP(INT_B, INT_SOURCE_THRESHOLD)

static uint32_t block[BLOCK_WORDS];

/* Index of the first word that breaks the scan pattern (FIRST_CHAN on the
 * first word of every four-word scan, and only there), or BLOCK_WORDS. A
 * block starts on a scan: 4096 is a whole number of scans. */
static uint32_t BrokenScanAt(const uint32_t *words, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (((words[i] & FIRST_CHAN) != 0) != (i % SCAN_WORDS == 0))
            return i;
    return BLOCK_WORDS;
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "TavoData0000.txt";
    uint32_t blocks = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 0) : 20u;
    uint32_t rate = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 0) : 10000u;
    uint32_t board = ExampleBoardArg(argc, argv, 4);
    if (rate < 1024 || rate > 1000000) {
        fprintf(stderr, "rate 1024 to 1000000 scans a second\n");
        return 2;
    }
    FILE *file = fopen(path, "wb");
    if (file == NULL) {
        perror(path);
        return 1;
    }
    if (ExampleOpenBoard(board) != 0) {
        fclose(file);
        return 1;
    }
    ExampleEvent event = ExampleCreateEvent();
#if defined(_WIN32)
    int haveEvent = event != NULL;
#else
    int haveEvent = event >= 0;
#endif
    if (!haveEvent) {
        fprintf(stderr, "no event could be created\n");
        fclose(file);
        return 1;
    }

    /* Four-channel scans at the rate, an interrupt every block. */
    int32_t status = 0;
    uint32_t divisor = TAVO_RATE_CLOCK_HZ / rate;
    Tavo_Write_Local32(board, &status, RATE_A, divisor | RATE_DISABLE);
    Tavo_Write_Local32(board, &status, SCAN_CNTRL,
                       Tavo_Read_Local32(board, &status, SCAN_CNTRL) & ~SCAN_SIZE_GROUP);
    Tavo_Write_Local32(board, &status, IN_CNTRL, TAVO_FIELD_PREP(IN_THRESHOLD, BLOCK_WORDS));
    Tavo_Clear_Input_Buffer(board, &status);

    NotifyRecord notify;
    memset(&notify, 0, sizeof notify);
    notify.Event = ExampleEventRecord(event);
    Tavo_EnableInterrupt(board, THRESHOLD_INTERRUPT, TAVO_INT_KIND_LOCAL, &status);
    int32_t registered =
        Tavo_Register_Interrupt_Notify(board, &notify, THRESHOLD_INTERRUPT, TAVO_INT_KIND_LOCAL, &status);
    int32_t opened = Tavo_Open_DMA_Channel(board, DMA_CHANNEL, &status);
    int failures = 0;
    if (status != 0) {
        fprintf(stderr, "interrupt or DMA set-up failed: status %ld\n", (long)status);
        failures = 1;
        blocks = 0;
    }

    Tavo_Write_Local32(board, &status, RATE_A, divisor);
    uint64_t written = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        int waited = ExampleWaitEvent(event, INTERRUPT_TIMEOUT_MS);
        if (waited != 1) {
            fprintf(stderr, "block %u: %s\n", (unsigned)b, waited == 0 ? "interrupt time-out" : "wait failed");
            ++failures;
            break;
        }
        int32_t transferStatus = 0;
        uint32_t moved = Tavo_DMA_FROM_Buffer(board, DMA_CHANNEL, BLOCK_WORDS, block, &transferStatus);
        if (fwrite(block, sizeof block[0], moved, file) != moved) {
            fprintf(stderr, "block %u: write to %s failed\n", (unsigned)b, path);
            ++failures;
            break;
        }
        written += moved;
        if (moved != BLOCK_WORDS || transferStatus != 0) {
            fprintf(stderr, "block %u: DMA transfer failed, %u of %u words, status %ld\n", (unsigned)b,
                    (unsigned)moved, BLOCK_WORDS, (long)transferStatus);
            ++failures;
            break;
        }
        uint32_t broken = BrokenScanAt(block, moved);
        if (broken != BLOCK_WORDS) {
            fprintf(stderr, "block %u: scan pattern broken at word %u: data lost\n", (unsigned)b,
                    (unsigned)broken);
            ++failures;
            break;
        }
    }

    Tavo_Write_Local32(board, &status, RATE_A, divisor | RATE_DISABLE);
    if (registered == ApiSuccess)
        Tavo_Cancel_Interrupt_Notify(board, &notify, &status);
    ExampleCloseEvent(event);
    Tavo_DisableInterrupt(board, THRESHOLD_INTERRUPT, TAVO_INT_KIND_LOCAL, &status);
    if (opened == ApiSuccess)
        Tavo_Close_DMA_Channel(board, DMA_CHANNEL, &status);
    Tavo_Close_Handle(board, &status);
    if (fclose(file) != 0) {
        fprintf(stderr, "closing %s failed\n", path);
        ++failures;
    }
    printf("%llu words written to %s\n", (unsigned long long)written, path);
    return failures == 0 ? 0 : 1;
}
