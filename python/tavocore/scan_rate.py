"""Loss accounting of continuous acquisition, the rule entry C applies.

The board has no overflow flag, but its rate generator is a clock. Every
scan it made is received, still in its buffer, or lost:

    produced(a..b) = received(a..b) + left(b) - left(a) + lost(a..b),  lost >= 0

between any two checkpoints a and b: the start of rate A (left = 0), each
reading of IN_THRESHOLD_FLAG clear (left below a block), and the stop of
rate A (left measured afterwards). Each checkpoint is bracketed by host
times early and late, and the board makes scans at a rate r, so produced
lies within [r*(early_b - late_a) - 1, r*(late_b - early_a) + 1].

The rate is measured from the run, where no loss can bias it. Two clear
readings with at most one block transfer between them enclose no loss: a
loss needs the buffer full (at least two blocks), one transfer takes only a
block, and the second reading would then have found a block or more.
Such intervals link into chains, over which lost = 0 gives r from both
sides; any span gives a lower bound, since lost >= 0:

    r >= (received + leftMin_b - leftMax_a - 1) / (late_b - early_a)        any span
    r <= (received + leftMax_b - leftMin_a + 1) / (early_b - late_a)        chains

The rate counts as measured once a chain spans 0.25 s and 8 blocks; then the
loss over the run is bounded with [rLow, rHigh], else with the nominal rate
24 MHz / RATE_DIV and a 100 ppm crystal allowance. A loss is reported when
its lower bound is above zero, as the middle of the bounds plus or minus
half their distance. The lower bound is also at least the sum of the losses
proven between span checkpoints (the start, the first clear reading after
each whole second, both ends of every interval with more than one transfer,
and the stop), which name the seconds of the run in which scans were lost.

Limits: the board must hold at least two blocks (8192 words), or the chains
prove nothing; a loss smaller than about two blocks plus the rate's
uncertainty over the run may go unreported; a reader that never reads the
flag clear leaves the rate unmeasured (nominal rule). All times are host
times: the rate is scans per host second.
"""
import math

import numpy as np

CRYSTAL_PPM = 100.0
CHAIN_MIN_SECONDS = 0.25
CHAIN_MIN_BLOCKS = 8
SPAN_CHECKPOINTS_MAX = 4096

# A checkpoint: (early, late, received, left_min, left_max), times in host
# seconds, the rest in scans.
_EARLY, _LATE, _RECEIVED, _LEFT_MIN, _LEFT_MAX = range(5)


class Loss:
    """The verdict of a run: `lost` when scans certainly went missing,
    `scans` +- `tolerance`, the bounds `low` and `high`, the `seconds` named
    (1 = the first), and the rate: `rate_measured` +- `rate_tolerance`
    (None when not measured) beside the nominal `rate`."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self):
        return "Loss(%s)" % ", ".join("%s=%r" % item for item in sorted(self.__dict__.items()))


class ScanAccount:
    def __init__(self, nominal_rate, block_scans):
        self.rate = float(nominal_rate)
        self.block = block_scans
        self.received = 0
        self._start = None
        self._stop = None
        self._left = None
        self._previous = None       # the last checkpoint of the current chain
        self._chain_first = None
        self._transfers = 0         # since the last clear reading
        self._chain_low = []        # closed chains' bounds: (numerator, denominator)
        self._sum = [0.0, 0.0, 0.0, 0.0, 0]  # lower num, den; upper num, den; chains
        self._best = None           # (seconds, blocks, low, high) of the longest chain
        self._spans = []
        self._span_spacing = 1.0
        self._next_span = 1.0

    # --- during the run ---------------------------------------------------------
    def start(self, early, late):
        self._start = (early, late, 0, 0, 0)
        self._previous = self._chain_first = self._start
        self._spans.append(self._start)

    def transferred(self, scans):
        self.received += scans
        self._transfers += 1

    def below_threshold(self, early, late):
        """IN_THRESHOLD_FLAG read clear between early and late."""
        point = (early, late, self.received, 0, self.block)
        broken = self._transfers > 1
        if broken:
            self._close_chain()
            self._chain_first = point
            # Where a loss may have happened: the interval is bracketed by
            # span checkpoints of its own, so that its floor names its second.
            if self._spans[-1] is not self._previous:
                self._add_span(self._previous)
        self._previous = point
        self._transfers = 0
        if broken or early - self._start[_EARLY] >= self._next_span:
            self._add_span(point)

    def stop(self, early, late):
        self._stop = (early, late)

    def left(self, low, high):
        """Scans left in the buffer after the stop and the drain: at least
        `low`, at most `high` (None: no upper bound found)."""
        self._left = (low, high)

    # --- chains and spans -----------------------------------------------------------
    def _close_chain(self):
        a, b = self._chain_first, self._previous
        if a is b:
            return
        received = b[_RECEIVED] - a[_RECEIVED]
        low_num = received + b[_LEFT_MIN] - a[_LEFT_MAX] - 1
        low_den = b[_LATE] - a[_EARLY]
        high_num = received + b[_LEFT_MAX] - a[_LEFT_MIN] + 1
        high_den = b[_EARLY] - a[_LATE]
        if high_den <= 0:
            return
        s = self._sum
        s[0] += low_num
        s[1] += low_den
        s[2] += high_num
        s[3] += high_den
        s[4] += 1
        chain = (high_den, received / self.block, low_num / low_den, high_num / high_den)
        self._chain_low.append(chain)
        if self._best is None or chain[0] > self._best[0]:
            self._best = chain
        # Only the extremes of the short ones matter.
        if len(self._chain_low) > 64:
            self._chain_low = [max(self._chain_low, key=lambda c: c[2]), min(self._chain_low, key=lambda c: c[3])]

    def _add_span(self, point):
        self._spans.append(point)
        if len(self._spans) >= SPAN_CHECKPOINTS_MAX:
            self._spans = self._spans[::2]
            self._span_spacing *= 2
        elapsed = point[_EARLY] - self._start[_EARLY]
        self._next_span = (math.floor(elapsed / self._span_spacing) + 1) * self._span_spacing

    def _rate_bounds(self, spans):
        """(rLow, rHigh) measured, or None."""
        if self._best is None:
            return None
        seconds, blocks, _, _ = self._best
        if seconds < CHAIN_MIN_SECONDS or blocks < CHAIN_MIN_BLOCKS:
            return None
        lows = [c[2] for c in self._chain_low]
        highs = [c[3] for c in self._chain_low]
        s = self._sum
        if s[4] > 1:
            lows.append((s[0] - (s[4] - 1)) / s[1] if s[1] > 0 else -math.inf)
            highs.append(s[2] / s[3])
        r_low = max(max(lows), _span_lower_bound(spans))
        r_high = min(highs)
        if r_high < r_low:
            return None  # a board that holds fewer than two blocks
        return r_low, r_high

    # --- the verdict ------------------------------------------------------------------
    def result(self):
        stop_early, stop_late = self._stop
        start_early, start_late = self._start[_EARLY], self._start[_LATE]
        left_low, left_high = self._left if self._left else (0, None)
        stop = (stop_early, stop_late, self.received, left_low,
                left_high if left_high is not None else math.inf)
        # The last stretch closes a chain when at most one transfer, the drain
        # included, came after the last clear reading and the buffer ended
        # below a block.
        if self._transfers <= 1 and left_high is not None and left_high < self.block:
            self._previous = stop
        self._close_chain()
        spans = self._spans + [stop]
        bounds = self._rate_bounds(spans)
        if bounds is None:
            r_low = self.rate * (1 - CRYSTAL_PPM * 1e-6)
            r_high = self.rate * (1 + CRYSTAL_PPM * 1e-6)
        else:
            r_low, r_high = bounds
        low = -math.inf
        if left_high is not None:
            low = math.floor(r_low * (stop_early - start_late)) - 1 - self.received - left_high
        high = math.ceil(r_high * (stop_late - start_early)) + 1 - self.received - left_low
        floors, seconds = 0.0, []
        for a, b in zip(spans, spans[1:]):
            floor = (math.floor(r_low * (b[_EARLY] - a[_LATE])) - 1 - (b[_RECEIVED] - a[_RECEIVED])
                     - (b[_LEFT_MAX] - a[_LEFT_MIN]))
            if floor > 0:
                floors += floor
                second = int(b[_EARLY] - start_early) + 1
                if not seconds or seconds[-1] != second:
                    seconds.append(second)
        low = max(low, floors)
        high = max(high, low)
        measured = bounds is not None
        return Loss(
            lost=low > 0,
            scans=float(round((low + high) / 2)),
            tolerance=float(math.ceil((high - low) / 2)),
            low=low, high=high, seconds=seconds, rate=self.rate,
            rate_measured=(r_low + r_high) / 2 if measured else None,
            rate_tolerance=(r_high - r_low) / 2 if measured else None)


def _span_lower_bound(spans):
    """The best loss-proof lower bound on the rate over all pairs of checkpoints."""
    if len(spans) < 2:
        return -math.inf
    points = np.array(spans, dtype=np.float64)
    best = -math.inf
    for b in range(1, len(points)):
        a = points[:b]
        duration = points[b, _LATE] - a[:, _EARLY]
        produced = points[b, _RECEIVED] - a[:, _RECEIVED] + points[b, _LEFT_MIN] - a[:, _LEFT_MAX] - 1
        valid = (duration > 0) & np.isfinite(produced)
        if valid.any():
            best = max(best, float(np.max(produced[valid] / duration[valid])))
    return best
