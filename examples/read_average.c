/* Reads the average of one analog input channel.
 * Usage: read_average [board [channel [samples]]]   (defaults: 1, 0, 1000) */
#include "example_board.h"

int main(int argc, char **argv)
{
    uint32_t board = ExampleBoardArg(argc, argv, 1);
    uint32_t channel = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 0) : 0u;
    uint32_t samples = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 0) : 1000u;
    /* Out-of-range arguments exit with 2, apart from the exit code 1 of board failures; samples
       may not be 0 and may not exceed IN_THRESHOLD_MASK. */
    if (channel > 31 || samples == 0 || samples > IN_THRESHOLD_MASK) {
        fprintf(stderr, "channel 0 to 31, samples 1 to %u\n", (unsigned)IN_THRESHOLD_MASK);
        return 2;
    }
    if (ExampleOpenBoard(board) != 0)
        return 1;
    long average = ExampleReadAverage(board, channel, samples);
    int32_t status = 0;
    /* The board is closed before the result is checked, so a failed read still releases it; this
       close's status is not looked at. */
    Tavo_Close_Handle(board, &status);
    /* A negative average is taken as a failed read. */
    if (average < 0)
        return 1;
    printf("channel %u: average code 0x%03lX (%ld) over %u samples\n", (unsigned)channel, average,
           average, (unsigned)samples);
    return 0;
}
