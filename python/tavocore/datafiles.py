"""The data files of tavoprobe's entry C, read as one stream, as tavodata
reads them: TavoData0000.txt, TavoData0001.txt, ... raw little-endian 32-bit
input words, scans of channels 0 to 3, FIRST_CHAN on channel 0; file n + 1
continues file n. Beside them a run record TavoRun.json may give the rate.

    run = tavocore.datafiles.open("runs/today")
    run.words           # (scans, 4) uint32, mapped from the files, no copy
    run.codes()         # (scans, 4) uint16
    run.volts()         # float64, at the run's range (10 V unless recorded)
    run.rate            # scans a second from TavoRun.json, or None
    run.check(counting=True).whole
"""
import builtins
import collections
import json
import mmap
import os
import re
import sys

import numpy as np

from . import registers as regs
from ._run_check import CheckResult, Checker  # noqa: F401 (CheckResult: the type check() returns)
from ._span_mapping import SpanMapping
from .board import to_volts

SCAN_WORDS = 4
WORD_BYTES = 4
RECORD_NAME = "TavoRun.json"
_NAME = re.compile(r"TavoData(\d{4})\.txt")
_SAMPLE = regs.mask("IN_SAMPLE")
_CHUNK_SCANS = 1 << 20
DataFile = collections.namedtuple("DataFile", "path name bytes first_word")


class RunError(ValueError):
    """Files that cannot be read as a run: the message names the file."""


def data_file_number(name):
    """The number of a name "TavoData%04d.txt", or -1."""
    match = _NAME.fullmatch(name)
    return int(match.group(1)) if match else -1


def _consecutive(numbered, where):
    for (n0, p0), (n1, p1) in zip(numbered, numbered[1:]):
        if n1 == n0:
            raise RunError("%s: given twice" % p1)
        if n1 != n0 + 1:
            raise RunError("%s: missing; the run jumps from %s to %s" % (
                os.path.join(where, "TavoData%04d.txt" % (n0 + 1)), os.path.basename(p0), os.path.basename(p1)))


def _run_paths(path):
    if isinstance(path, (str, bytes, os.PathLike)) and os.path.isdir(path):
        path = os.fspath(path)
        numbered = sorted((data_file_number(name), os.path.join(path, name)) for name in os.listdir(path)
                          if data_file_number(name) >= 0)
        if not numbered:
            raise RunError("%s: no data files (TavoData0000.txt, ...)" % path)
        if numbered[0][0] != 0:
            raise RunError("%s: missing; the run's first file is %s" % (
                os.path.join(path, "TavoData0000.txt"), os.path.basename(numbered[0][1])))
        _consecutive(numbered, path)
        return [p for _, p in numbered], path
    paths = [os.fspath(path)] if isinstance(path, (str, bytes, os.PathLike)) else [os.fspath(p) for p in path]
    if not paths:
        raise RunError("no run given: name its data files or their directory")
    for p in paths:
        if not os.path.exists(p):
            raise RunError("%s: no such file" % p)
        if not os.path.isfile(p):
            raise RunError("%s: not a regular file" % p)
    numbered = [(data_file_number(os.path.basename(p)), p) for p in paths]
    if all(n >= 0 for n, _ in numbered):
        numbered.sort()
        _consecutive(numbered, os.path.dirname(numbered[0][1]))
        paths = [p for _, p in numbered]
    return paths, os.path.dirname(os.path.abspath(paths[0]))


def open(path):
    """The run in a directory, or in the data files given (one path or a
    list). Data files are taken in number order and must follow one
    another; other names are taken in the order given."""
    paths, directory = _run_paths(path)
    return Run(paths, directory)


class Run:
    def __init__(self, paths, directory):
        self.files = []
        first = 0
        for p in paths:
            size = os.path.getsize(p)
            self.files.append(DataFile(p, os.path.basename(p), size, first))
            first += size // WORD_BYTES
        self.word_count = first
        self.scans = first // SCAN_WORDS
        self.directory = directory
        self.record = self._read_record()
        self._words = None

    def _read_record(self):
        path = os.path.join(self.directory, RECORD_NAME)
        if not os.path.exists(path):
            return None
        with builtins.open(path, encoding="utf-8") as f:
            return json.load(f)

    @property
    def rate(self):
        """Scans a second: the measured rate of the run record, else the rate
        set; None without a record."""
        if not self.record:
            return None
        for key in ("rate_measured", "rate_set"):
            if self.record.get(key) is not None:
                return float(self.record[key])
        return None

    @property
    def range_volts(self):
        if self.record and self.record.get("range_volts") is not None:
            return float(self.record["range_volts"])
        return 10.0

    def __len__(self):
        return self.scans

    def __repr__(self):
        return "<tavocore.datafiles.Run %d files, %d scans>" % (len(self.files), self.scans)

    # --- the words --------------------------------------------------------------
    @property
    def words(self):
        """Every whole scan as a read-only (scans, 4) uint32 array mapped
        from the files, without a copy. A run of several files is mapped
        into one span of memory (POSIX; each file but the last a whole
        number of pages and scans, as entry C writes them)."""
        if self._words is None:
            self._words = self._map()
        return self._words

    def _map(self):
        filled = [f for f in self.files if f.bytes > 0]
        if not filled or self.scans == 0:
            return np.empty((0, SCAN_WORDS), dtype="<u4")
        if len(filled) == 1:
            f = filled[0]
            return np.memmap(f.path, dtype="<u4", mode="r", shape=(f.bytes // (WORD_BYTES * SCAN_WORDS), SCAN_WORDS))
        aligned = all(f.bytes % mmap.ALLOCATIONGRANULARITY == 0 for f in filled[:-1])
        if not aligned or not sys.platform.startswith("linux"):
            raise RunError("the %d files of this run cannot be mapped as one array here; use file_words(i) "
                           "or chunks()" % len(filled))
        return SpanMapping(filled, self.scans).array()

    def file_words(self, index):
        """The whole words of file `index`, mapped: a flat uint32 array."""
        f = self.files[index]
        if f.bytes < WORD_BYTES:
            return np.empty(0, dtype="<u4")
        return np.memmap(f.path, dtype="<u4", mode="r", shape=(f.bytes // WORD_BYTES,))

    def chunks(self, scans=_CHUNK_SCANS):
        """The run's words in order as (n, 4) uint32 arrays of at most
        `scans` scans, with memory of that size whatever the run's; a scan
        split between files comes joined. A partial scan at the end is left
        out (check() reports it)."""
        carry = np.empty(0, dtype="<u4")
        for index in range(len(self.files)):
            words = self.file_words(index)
            at = 0
            if len(carry):
                need = SCAN_WORDS - len(carry)
                carry = np.concatenate([carry, words[:need]])
                at = min(need, len(words))
                if len(carry) < SCAN_WORDS:
                    continue
                yield carry.reshape(1, SCAN_WORDS)
                carry = np.empty(0, dtype="<u4")
            whole = (len(words) - at) // SCAN_WORDS * SCAN_WORDS
            for start in range(at, at + whole, scans * SCAN_WORDS):
                stop = min(start + scans * SCAN_WORDS, at + whole)
                yield words[start:stop].reshape(-1, SCAN_WORDS)
            carry = np.array(words[at + whole:], dtype="<u4")

    def codes(self):
        """The 12-bit codes of every scan: (scans, 4) uint16."""
        out = np.empty((self.scans, SCAN_WORDS), dtype=np.uint16)
        at = 0
        for chunk in self.chunks():
            np.bitwise_and(chunk, _SAMPLE, out=out[at:at + len(chunk)], casting="unsafe")
            at += len(chunk)
        return out

    def volts(self, range=None):
        """Volts of every sample at +-range volts (default: the run record's
        range, else 10 V, the range entry C leaves)."""
        return to_volts(self.codes(), self.range_volts if range is None else range)

    def check(self, counting=False):
        """tavodata check: the framing (FIRST_CHAN on the first word of every
        scan and on no other, whole words, no partial scan at the end) and,
        with counting=True, the continuity of the simulated board's counting
        source. The verdict `.whole` is tavodata's."""
        return Checker(self, counting, data_file_number(self.files[0].name) if self.files else -1).run()
