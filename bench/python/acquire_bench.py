"""The Python side of python_bench: acquire(rate, seconds) on the simulated
board with the counting source, every scan checked. Prints one line of
figures for python_bench to read:
  figures: scans=N expected=N in_order=0|1 lost=S tolerance=T cpu=SECONDS process=SECONDS wall=SECONDS
(cpu: this process over the acquisition alone; process: this process from
its start to the end of the acquisition, the interpreter's start and the
imports included, the check of the scans after it not)."""
import ctypes
import os
import sys
import time

import numpy as np

import tavocore

rate = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0

ksim = ctypes.CDLL(os.environ["KORVANE"])
tavocore._library.library()
ksim.KSim_Reset()
ksim.KSim_SetTiming(0, 1, 50)
ksim.KSim_SetCountingSource(0, 1)

lost = tolerance = 0.0
with tavocore.Board(1) as board:
    board.initialize()
    cpu, wall = time.process_time(), time.perf_counter()
    try:
        codes = board.acquire(rate, seconds)
    except tavocore.DataLost as error:
        codes, lost, tolerance = error.data, error.scans, error.tolerance
    process = time.process_time()
    cpu, wall = process - cpu, time.perf_counter() - wall
c = codes.astype(np.uint64)
counts = c[:, 0] | c[:, 1] << 12 | c[:, 2] << 24 | c[:, 3] << 36
in_order = int(np.array_equal(counts, np.arange(len(codes), dtype=np.uint64)))
print("figures: scans=%d expected=%d in_order=%d lost=%.0f tolerance=%.0f cpu=%.4f process=%.4f wall=%.4f"
      % (len(codes), int(round(rate * seconds)), in_order, lost, tolerance, cpu, process, wall))
