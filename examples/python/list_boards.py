#!/usr/bin/env python3
"""Lists the boards found.
Usage: list_boards.py"""
import tavocore

boards = tavocore.find_boards()
if not boards:
    print("No Devices Available")
for b in boards:
    print("board %d: bus %X, slot %X, type %04X, %s" % (b.number, b.bus, b.slot, b.type, b.serial))
