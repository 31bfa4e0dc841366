"""tavodata check for tavocore.datafiles: the framing (FIRST_CHAN on the
first word of every scan and on no other, whole words, no partial scan at
the end) and the counting source's continuity, with tavodata's verdict and
counts, a chunk of scans at a time."""
import numpy as np

from . import registers as regs

SCAN_WORDS = 4
WORD_BYTES = 4
_FIRST = regs.FIRST_CHAN
_SAMPLE = regs.mask("IN_SAMPLE")
_COUNT_MASK = (1 << (12 * SCAN_WORDS)) - 1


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


class Checker:
    _LISTED = 50

    def __init__(self, run, counting, first_number):
        self.run_ = run
        self.counting = counting
        self.first_number = first_number  # of the first file's name; -1 for another name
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
                # A run begins at count 0; a later file on its own anywhere.
                if index[j] == 0 and self.first_number <= 0:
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
