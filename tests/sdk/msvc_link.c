/* Linked the way MSVC links, against tavocore.lib, with no C runtime:
 * the import library must name the DLL's undecorated cdecl exports. Exits
 * 0 when the simulated board is found. */
#include "tavocore.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

int main(void)
{
    char list[TAVO_BOARD_LIST_SIZE];
    int32_t status = 0;
    uint32_t count = Tavo_FindBoards(list, &status);
    ExitProcess(count == 1 && status == 0 && list[0] == 'B' ? 0u : 1u);
    return 1;
}
