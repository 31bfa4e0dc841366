/* The public headers as a C11 host application sees them: they compile
 * pedantically as C, the records keep their sizes and offsets, and every
 * export links by its plain C name. */
#include <stddef.h>
#include <stdio.h>

#include "tavocore.h"

_Static_assert(sizeof(PhysMemDesc) == 32, "PhysMemDesc");
_Static_assert(offsetof(PhysMemDesc, UserAddr) == 0, "PhysMemDesc.UserAddr");
_Static_assert(offsetof(PhysMemDesc, BusAddr) == 8, "PhysMemDesc.BusAddr");
_Static_assert(offsetof(PhysMemDesc, Korvane) == 16, "PhysMemDesc.Korvane");
_Static_assert(offsetof(PhysMemDesc, Size) == 24, "PhysMemDesc.Size");
_Static_assert(offsetof(PhysMemDesc, Reserved) == 28, "PhysMemDesc.Reserved");
_Static_assert(sizeof(NotifyRecord) == 24, "NotifyRecord");
_Static_assert(offsetof(NotifyRecord, Event) == 16, "NotifyRecord.Event");
_Static_assert(sizeof(int32_t) == 4 && sizeof(enum TavoStatus) == 4, "status word");
_Static_assert(TAVO_DMA_MAX_WORDS == 0x8000u, "TAVO_DMA_MAX_WORDS");
_Static_assert(INT_FIELDS == 0x777u, "INT_FIELDS");

typedef void (*AnyFunction)(void);

int main(void)
{
    /* Taking every export's address makes the linker resolve all 21. */
    const AnyFunction exports[] = {
        (AnyFunction)Tavo_FindBoards, (AnyFunction)Tavo_Get_Handle,
        (AnyFunction)Tavo_Close_Handle, (AnyFunction)Tavo_Read_Local32,
        (AnyFunction)Tavo_Write_Local32, (AnyFunction)Tavo_Initialize,
        (AnyFunction)Tavo_Set_Input_Mode, (AnyFunction)Tavo_Set_Output_Mode,
        (AnyFunction)Tavo_Clear_Input_Buffer, (AnyFunction)Tavo_Clear_Output_Buffer,
        (AnyFunction)Tavo_EnableInterrupt, (AnyFunction)Tavo_DisableInterrupt,
        (AnyFunction)Tavo_Register_Interrupt_Notify, (AnyFunction)Tavo_Cancel_Interrupt_Notify,
        (AnyFunction)Tavo_Autocal, (AnyFunction)Tavo_Open_DMA_Channel,
        (AnyFunction)Tavo_Close_DMA_Channel, (AnyFunction)Tavo_DMA_TO_Buffer,
        (AnyFunction)Tavo_DMA_FROM_Buffer, (AnyFunction)Tavo_Get_Physical_Memory,
        (AnyFunction)Tavo_Free_Physical_Memory,
    };
    size_t linked = 0;
    for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i)
        linked += exports[i] != NULL;
    printf("%u exports linked from C\n", (unsigned)linked);
    return linked == 21 ? 0 : 1;
}
