#!/usr/bin/env python3
"""Reads the average of one analog input channel.
Usage: read_average.py [board [channel [samples]]]   (defaults: 1, 0, 1000)"""
import sys

import tavocore

board_number = int(sys.argv[1]) if len(sys.argv) > 1 else 1
channel = int(sys.argv[2]) if len(sys.argv) > 2 else 0
samples = int(sys.argv[3]) if len(sys.argv) > 3 else 1000

try:
    with tavocore.Board(board_number) as board:
        board.initialize()
        codes = board.read_inputs(channels=channel + 1, samples=samples)[:, channel]
except tavocore.TavoError as error:
    sys.exit("board %d: %s" % (board_number, error))
average = codes.mean()
print("channel %d: average code 0x%03X (%.1f), %+.4f V over %d samples"
      % (channel, int(round(average)), average, tavocore.to_volts(average), samples))
