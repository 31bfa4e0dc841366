"""tavocore for Python: the Ovrin board through the tavocore library.

    import tavocore
    print(tavocore.find_boards())
    with tavocore.Board(1) as board:
        board.initialize()
        codes = board.acquire(rate=100000, seconds=2)     # (200000, 4) uint16
        volts = tavocore.to_volts(codes)

Failures raise TavoError (`.status`, `.name`); scans the board made that
never arrived raise DataLost (`.scans`, `.tolerance`, `.data`). The data
files of tavoprobe's entry C: tavocore.datafiles.open(path).
"""
from . import datafiles, registers
from .board import Board, BoardInfo, find_boards, to_code, to_volts
from .status import STATUS, DataLost, TavoError, status_name

__version__ = "1.0"
__all__ = ["Board", "BoardInfo", "DataLost", "STATUS", "TavoError", "datafiles", "find_boards", "registers",
           "status_name", "to_code", "to_volts"]
