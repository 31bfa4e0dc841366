#!/usr/bin/env python3
"""Streams scans of input channels 0 to 3 into a data file in the format of
tavoprobe's (32-bit little-endian words, no header), which tavodata and
tavocore.datafiles read. A loss or a failed transfer is reported and makes
the exit status 1; the file then holds the scans that arrived.
Usage: stream_to_file.py [file [seconds [rate [board]]]]
       (defaults: TavoData0000.txt, 2 seconds, 10000 scans a second, board 1)"""
import sys

import tavocore

path = sys.argv[1] if len(sys.argv) > 1 else "TavoData0000.txt"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
rate = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
board_number = int(sys.argv[4]) if len(sys.argv) > 4 else 1

written = 0
failed = None
with open(path, "wb") as out, tavocore.Board(board_number) as board:
    board.initialize()
    try:
        for words in board.stream(rate, seconds, raw=True):
            words.astype("<u4", copy=False).tofile(out)
            written += len(words)
    except tavocore.DataLost as lost:
        failed = "DATA LOST: %.0f scans +-%.0f never arrived (seconds %s)" % (lost.scans, lost.tolerance, lost.seconds)
    except tavocore.TavoError as error:
        failed = "stream ended: %s" % error
print("%d scans (%d words) written to %s" % (written, written * 4, path))
if failed:
    sys.exit(failed)
