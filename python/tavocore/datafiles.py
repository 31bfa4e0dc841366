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
from .board import to_volts

SCAN_WORDS = 4
WORD_BYTES = 4
RECORD_NAME = "TavoRun.json"
_NAME = re.compile(r"TavoData(\d{4})\.txt")
_FIRST = regs.FIRST_CHAN
_SAMPLE = regs.mask("IN_SAMPLE")
_COUNT_BITS = 12 * SCAN_WORDS
_COUNT_MASK = (1 << _COUNT_BITS) - 1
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
        return _SpanMapping(filled, self.scans).array()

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
        return _Checker(self, counting).run()


class _SpanMapping:
    """Several files mapped back to back into one reserved span (Linux)."""

    def __init__(self, files, scans):
        libc = ctypes_libc()
        self._libc = libc
        self.size = sum(f.bytes for f in files)
        self.address = libc.mmap(None, self.size, mmap.PROT_NONE if hasattr(mmap, "PROT_NONE") else 0,
                                 mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS, -1, 0)
        if self.address in (None, _MAP_FAILED):
            raise OSError("no address space for the run's %d bytes" % self.size)
        at = 0
        try:
            for f in files:
                fd = os.open(f.path, os.O_RDONLY)
                try:
                    placed = libc.mmap(self.address + at, f.bytes, mmap.PROT_READ, mmap.MAP_SHARED | _MAP_FIXED, fd, 0)
                finally:
                    os.close(fd)
                if placed != self.address + at:
                    raise OSError("%s could not be mapped" % f.path)
                at += f.bytes
        except BaseException:
            libc.munmap(self.address, self.size)
            raise
        self.scans = scans
        self.__array_interface__ = {"shape": (scans, SCAN_WORDS), "typestr": "<u4",
                                    "data": (self.address, True), "version": 3}

    def array(self):
        return np.asarray(self)

    def __del__(self):
        if getattr(self, "address", None):
            self._libc.munmap(self.address, self.size)


_MAP_FIXED = 0x10
_MAP_FAILED = 2 ** 64 - 1 if sys.maxsize > 2 ** 32 else 2 ** 32 - 1
_libc = None


def ctypes_libc():
    global _libc
    if _libc is None:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mmap.restype = ctypes.c_void_p
        libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                              ctypes.c_long]
        libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        _libc = libc
    return _libc


class CheckResult:
    """What check() found: `.whole` and the counts, with `.faults` (the
    first ones, as text) and `report()`, tavodata's text in short."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __bool__(self):
        return self.whole

    def report(self):
        lines = ["files: %d, words: %d, scans: %d" % (self.files, self.words, self.scans)]
        if self.framing_faults == 0 and not self.ends:
            lines.append("framing: whole")
        else:
            lines.append("framing: %d fault(s), %d scans out of frame" % (self.framing_faults + len(self.ends),
                                                                         self.out_of_frame))
        lines += self.ends
        if self.counting:
            lines.append("counting: %d gap(s), %d missing; %d repeat(s), %d repeated" % (
                self.gaps, self.missing, self.repeats, self.repeated))
        lines += self.faults
        lines.append("the run is whole" if self.whole else "the run is NOT whole")
        return "\n".join(lines)


class _Checker:
    _LISTED = 50

    def __init__(self, run, counting):
        self.run_ = run
        self.counting = counting
        self.ends = []
        self.faults = []
        self.framing = self.out_of_frame = 0
        self.gaps = self.missing = self.repeats = self.repeated = 0
        self.scan = 0              # index of the next scan
        self.previous_out = False  # the scan before was out of frame
        self.expected = 0          # count expected next (or the substitute's successor)
        self.started = False

    def run(self):
        r = self.run_
        for f in r.files:
            if f.bytes % WORD_BYTES:
                self.ends.append("  %s, byte %d: the file ends inside a word (%d bytes left over)" % (
                    f.name, f.bytes - f.bytes % WORD_BYTES, f.bytes % WORD_BYTES))
        for chunk in r.chunks():
            self._chunk(np.asarray(chunk))
        if r.word_count % SCAN_WORDS:
            self.ends.append("  scan %d: the run ends inside a scan (%d of %d words)" % (
                r.scans, r.word_count % SCAN_WORDS, SCAN_WORDS))
        whole = not self.ends and self.framing == 0 and self.gaps == 0 and self.repeats == 0
        return CheckResult(whole=whole, counting=self.counting, files=len(r.files), words=r.word_count,
                           scans=r.scans, framing_faults=self.framing, out_of_frame=self.out_of_frame,
                           ends=self.ends, gaps=self.gaps, missing=self.missing, repeats=self.repeats,
                           repeated=self.repeated, faults=self.faults)

    def _note(self, scan, text):
        if len(self.faults) < self._LISTED:
            self.faults.append("  scan %d: %s" % (scan, text))

    def _chunk(self, words):
        n = len(words)
        first = (words & _FIRST) != 0
        expected_first = np.zeros(SCAN_WORDS, dtype=bool)
        expected_first[0] = True
        out = (first != expected_first).any(axis=1)
        index = np.arange(self.scan, self.scan + n, dtype=np.int64)
        # Consecutive scans out of frame are one fault (a lost word shifts
        # every scan after it).
        if out.any():
            before = np.concatenate([[self.previous_out], out[:-1]])
            starts = np.flatnonzero(out & ~before)
            self.framing += len(starts)
            self.out_of_frame += int(out.sum())
            for s in starts[:self._LISTED]:
                self._note(int(index[s]), "out of frame (FIRST_CHAN misplaced)")
        self.previous_out = bool(out[-1])
        if self.counting:
            self._count(words, out, index)
        self.scan += n

    def _count(self, words, out, index):
        codes = (words & _SAMPLE).astype(np.uint64)
        counts = codes[:, 0] | codes[:, 1] << 12 | codes[:, 2] << 24 | codes[:, 3] << 36
        # A scan out of frame is not counted: its count is taken as the one
        # expected, so a damaged marker does not also show as a gap.
        good = ~out
        n = len(counts)
        position = np.arange(n)
        last_good = np.maximum.accumulate(np.where(good, position, -1))
        carried = (np.uint64(self.expected) + position.astype(np.uint64)) & np.uint64(_COUNT_MASK)
        from_good = np.where(last_good >= 0, counts[np.maximum(last_good, 0)] +
                             (position - last_good).astype(np.uint64), 0)
        sub = np.where(good, counts, np.where(last_good >= 0, from_good, carried)) & np.uint64(_COUNT_MASK)
        expected = np.empty(n, dtype=np.uint64)
        expected[0] = self.expected
        expected[1:] = (sub[:-1] + np.uint64(1)) & np.uint64(_COUNT_MASK)
        wrong = good & (counts != expected)
        if not self.started and good.any():
            j = int(np.argmax(good))
            self.started = True
            if wrong[j]:
                wrong[j] = False
                first_file = self.run_.files[0].name
                if index[j] == 0 and data_file_number(first_file) <= 0:
                    c = int(counts[j])
                    self.gaps += 1
                    self.missing += c
                    self._note(0, "the run starts at count %d: %d scans missing before it" % (c, c))
        at = np.flatnonzero(wrong)
        if len(at):
            count, exp = counts[at], expected[at]
            ahead = (count - exp) & np.uint64(_COUNT_MASK)
            gap = ahead < np.uint64(_COUNT_MASK >> 1)
            back = ((exp - np.uint64(1)) - count) & np.uint64(_COUNT_MASK)
            self.gaps += int(gap.sum())
            self.missing += _exact_sum(ahead[gap])
            self.repeats += int((~gap).sum())
            self.repeated += _exact_sum(back[~gap]) + int((~gap).sum())
            for i in range(min(len(at), self._LISTED - len(self.faults))):
                c, e = int(count[i]), int(exp[i])
                if gap[i]:
                    self._note(int(index[at[i]]), "gap of %d scans (count %d follows %d)" % (int(ahead[i]), c, e - 1))
                else:
                    self._note(int(index[at[i]]), "%d scans repeated (count %d follows %d)" % (int(back[i]) + 1, c, e - 1))
        self.expected = int((sub[-1] + np.uint64(1)) & np.uint64(_COUNT_MASK))


def _exact_sum(values):
    """The sum of 48-bit counts, exact however many there are."""
    low = values & np.uint64(0xFFFFFF)
    return (int((values >> np.uint64(24)).sum()) << 24) + int(low.sum())
