/* Opening a board and reading an input channel, shared by the examples. */
#ifndef EXAMPLE_BOARD_H
#define EXAMPLE_BOARD_H

#include <stdio.h>
#include <stdlib.h>

#include <tavocore.h>

#include "example_os.h"

/* Board number (1 to 10) from argv[index], or 1. */
static inline uint32_t ExampleBoardArg(int argc, char **argv, int index)
{
    return index < argc ? (uint32_t)strtoul(argv[index], NULL, 0) : 1u;
}

/* Opens the board and initializes it; 0 on success. On failure the message
 * names the status and the board is closed again. */
static inline int ExampleOpenBoard(uint32_t board)
{
    char list[TAVO_BOARD_LIST_SIZE];
    int32_t status = 0;
    if (Tavo_FindBoards(list, &status) < board || status != 0) {
        fprintf(stderr, "board %u not found (status %ld)\n", (unsigned)board, (long)status);
        return -1;
    }
    Tavo_Get_Handle(&status, board);
    if (status != 0) {
        fprintf(stderr, "Tavo_Get_Handle failed: status %ld\n", (long)status);
        return -1;
    }
    Tavo_Initialize(board, &status);
    /* Initialization takes a few milliseconds; BCR says when it is done. */
    for (int waited = 0; status == 0 && waited < 2000; waited += 5) {
        if (Tavo_Read_Local32(board, &status, BCR) == BCR_INIT_DONE)
            return 0;
        ExampleSleepMs(5);
    }
    fprintf(stderr, "board %u did not initialize (status %ld)\n", (unsigned)board, (long)status);
    Tavo_Close_Handle(board, &status);
    return -1;
}

/* The average of `count` samples of one input channel, taken at 100 kHz in
 * single-channel scans; -1 on failure. */
static inline long ExampleReadAverage(uint32_t board, uint32_t channel, uint32_t count)
{
    int32_t status = 0;
    uint64_t sum = 0;
    Tavo_Write_Local32(board, &status, RATE_A, RATE_DISABLE);
    Tavo_Write_Local32(board, &status, SCAN_CNTRL, SINGLE_CHAN | TAVO_FIELD_PREP(CHAN_SEL, channel));
    Tavo_Clear_Input_Buffer(board, &status);
    Tavo_Write_Local32(board, &status, IN_CNTRL, TAVO_FIELD_PREP(IN_THRESHOLD, count));
    Tavo_Write_Local32(board, &status, RATE_A, TAVO_RATE_CLOCK_HZ / 100000u);
    /* The threshold flag rises once the buffer holds `count` words. */
    int waited = 0;
    while (status == 0 && !(Tavo_Read_Local32(board, &status, IN_CNTRL) & IN_THRESHOLD_FLAG)) {
        if (waited >= 2000) {
            fprintf(stderr, "no input data within 2 s\n");
            return -1;
        }
        ExampleSleepMs(1);
        ++waited;
    }
    for (uint32_t i = 0; i < count && status == 0; ++i)
        sum += TAVO_FIELD_GET(IN_SAMPLE, Tavo_Read_Local32(board, &status, IN_DATA));
    Tavo_Write_Local32(board, &status, RATE_A, RATE_DISABLE);
    if (status != 0) {
        fprintf(stderr, "register access failed: status %ld\n", (long)status);
        return -1;
    }
    return (long)(sum / count);
}

#endif
