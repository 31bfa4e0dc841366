#!/usr/bin/env python3
"""Plots a run of data files: the four channels in volts against time (or
scan number when the run's rate is unknown), one panel a channel.
Usage: plot_run.py RUN [--out run.png] [--rate R] [--range V]
RUN is the directory of TavoData0000.txt, ... or the files themselves.
Needs matplotlib (Debian: python3-matplotlib)."""
import argparse
import sys

import numpy as np

from tavocore import datafiles

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("run", nargs="+")
parser.add_argument("--out", help="write the plot to this file (PNG, SVG, PDF) instead of showing it")
parser.add_argument("--rate", type=float, help="scans a second (default: the run record's)")
parser.add_argument("--range", type=float, help="input range in volts (default: the run record's, else 10)")
parser.add_argument("--points", type=int, default=20000, help="at most this many points a channel")
args = parser.parse_args()

try:
    import matplotlib
    if args.out:
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    sys.exit("plot_run.py needs matplotlib: apt-get install python3-matplotlib (or pip install matplotlib)")

run = datafiles.open(args.run[0] if len(args.run) == 1 else args.run)
if run.scans == 0:
    sys.exit("%s: no scans" % args.run[0])
rate = args.rate or run.rate
step = max(1, run.scans // args.points)
# Every step-th scan's min and max, so that a single-scan spike still shows.
codes = run.codes()
usable = run.scans // step * step
blocks = codes[:usable].reshape(-1, step, 4)
low, high = blocks.min(axis=1), blocks.max(axis=1)
volts_range = args.range or run.range_volts
x = np.arange(len(low)) * step
x = x / rate if rate else x
fig, axes = plt.subplots(4, 1, sharex=True, figsize=(10, 8))
for channel, ax in enumerate(axes):
    lo = (low[:, channel] - 2048.0) * volts_range / 2048
    hi = (high[:, channel] - 2048.0) * volts_range / 2048
    ax.fill_between(x, lo, hi, step="post", linewidth=0.5)
    ax.set_ylim(-volts_range, volts_range)
    ax.set_ylabel("CH%d (V)" % channel)
axes[-1].set_xlabel("seconds" if rate else "scan")
fig.suptitle("%s: %d scans%s" % (args.run[0], run.scans, ", %.0f scans/s" % rate if rate else ""))
if args.out:
    fig.savefig(args.out)
    print("plot written to", args.out)
else:
    plt.show()
