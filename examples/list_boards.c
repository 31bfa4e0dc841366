/* Lists the Ovrin boards that tavocore finds, one line per board. */
#include <stdio.h>

#include <tavocore.h>

int main(void)
{
    char list[TAVO_BOARD_LIST_SIZE] = "";
    int32_t status = 0;
    uint32_t count = Tavo_FindBoards(list, &status);
    if (status != 0) {
        fprintf(stderr, "Tavo_FindBoards failed: status %ld\n", (long)status);
        return 1;
    }
    fputs(list, stdout);
    printf("%u board(s)\n", (unsigned)count);
    return 0;
}
