#!/usr/bin/env python3
"""The .npy files of `tavodata export` load in numpy with the right type,
shape and values. Usage: npy_loads_in_numpy.py TAVODATA"""
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

FIRST_CHAN = 1 << 16
SCANS = 5000


def counting_words(scans, first_count):
    """The counting source: the scan count, twelve bits a channel."""
    counts = np.arange(first_count, first_count + scans, dtype=np.uint64)
    words = np.stack([(counts >> np.uint64(12 * c)) & np.uint64(0xFFF) for c in range(4)], axis=1).astype(np.uint32)
    words[:, 0] |= FIRST_CHAN
    return words


def main():
    tavodata = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        run = Path(tmp)
        words = counting_words(SCANS, 0x5A5A5A)
        # Two files, split inside a scan: file 1 continues file 0.
        flat = words.reshape(-1).astype("<u4")
        flat[:4099].tofile(run / "TavoData0000.txt")
        flat[4099:].tofile(run / "TavoData0001.txt")
        codes = (words & 0xFFF).astype(np.uint16)

        cases = [
            ([], np.dtype("<u2"), codes),
            (["--raw"], np.dtype("<u4"), words),
            (["--volts", "--range", "5"], np.dtype("<f8"), (codes.astype(np.float64) - 2048) * 5 / 2048),
            (["--channels", "3,1", "--rate", "1000", "--from", "2", "--to", "4.5"], np.dtype("<u2"), codes[2000:4500, [3, 1]]),
        ]
        failures = 0
        for options, dtype, expected in cases:
            out = run / "out.npy"
            subprocess.run([tavodata, "export", str(run), "--npy", str(out)] + options, check=True, stdout=subprocess.DEVNULL)
            got = np.load(out)
            if got.dtype != dtype or got.shape != expected.shape or not np.array_equal(got, expected):
                print(f"{options}: got {got.dtype} {got.shape}, expected {dtype} {expected.shape}; first rows {got[:2]}")
                failures += 1
        print(f"{len(cases) - failures} of {len(cases)} .npy files load as expected")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
