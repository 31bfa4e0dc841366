/* Sets one analog output channel to a 12-bit code, then reads it back through
 * the board's loop-back of that output onto input channel 0.
 * Usage: set_output [board [channel [code]]]   (defaults: 1, 0, 0xC00) */
#include "example_board.h"

int main(int argc, char **argv)
{
    uint32_t board = ExampleBoardArg(argc, argv, 1);
    uint32_t channel = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 0) : 0u;
    uint32_t code = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 0) : 0xC00u;
    if (channel > 3 || code > TAVO_CODE_MAX) {
        fprintf(stderr, "channel 0 to 3, code 0 to 0xFFF\n");
        return 2;
    }
    if (ExampleOpenBoard(board) != 0)
        return 1;
    int32_t status = 0;
    /* Sequential mode: each word changes its channel as rate generator B
     * (running after initialization) clocks it out. */
    uint32_t bcr = Tavo_Read_Local32(board, &status, BCR);
    bcr &= BCR_SEQUENTIAL_MASK;
    Tavo_Write_Local32(board, &status, BCR, bcr);
    Tavo_Write_Local32(board, &status, OUT_DATA,
                       TAVO_FIELD_PREP(OUT_CHAN, channel) | TAVO_FIELD_PREP(OUT_CODE, code));
    ExampleSleepMs(10);
    bcr = (bcr & ~(uint32_t)INPUT_MODE_MASK) |
          TAVO_FIELD_PREP(INPUT_MODE, INPUT_MODE_LOOPBACK_CH0 + channel);
    Tavo_Write_Local32(board, &status, BCR, bcr);
    long readBack = status == 0 ? ExampleReadAverage(board, 0, 256) : -1;
    Tavo_Close_Handle(board, &status);
    if (status != 0 || readBack < 0) {
        fprintf(stderr, "setting the output failed: status %ld\n", (long)status);
        return 1;
    }
    printf("output %u set to code 0x%03X; loop-back reads 0x%03lX\n", (unsigned)channel, (unsigned)code,
           readBack);
    return 0;
}
