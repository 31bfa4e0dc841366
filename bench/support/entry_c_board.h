// The board the benchmarks run entry C on: the simulated board with the
// counting source, opened as tavoprobe opens it at start-up, with the
// virtual console fresh. Header-only: only what links the program's code
// includes it (the benchmarks, and the Python tests' run of entry C).
#pragma once

#include "console_virtual.h"
#include "korvane_sim.h"
#include "probe.h"

namespace bench {

inline bool OpenEntryCBoard() {
    KSim_Reset();
    KSim_SetTiming(0, 1, 50);
    KSim_SetCountingSource(0, 1);
    vcon::Reset();
    ApiStatus = 0;
    ScreenCol = 2;
    ScreenRow = 2;
    if (Tavo_FindBoards(BoardList, &ApiStatus) < 1 || Tavo_Get_Handle(&ApiStatus, 1) == -1 || ApiStatus != 0)
        return false;
    BoardNum = 1;
    return true;
}

}  // namespace bench
