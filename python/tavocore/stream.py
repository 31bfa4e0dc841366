"""Continuous acquisition of input channels 0 to 3, on entry C's road: rate
generator A paces four-channel scans, the board interrupts each time its
input buffer holds a block of 4096 words, korvane sets an event, and each
wake-up moves a block by DMA. After each block the threshold flag is read:
while it is set another block is moved before waiting again, so a backlog
left by merged wake-ups (or an edge-triggered interrupt) is caught up. The
loss accounting (scan_rate.py) is entry C's."""
import ctypes
import time
import warnings

import numpy as np

from . import registers as regs
from ._event import TIMED_OUT, Event
from .records import NotifyRecord
from .scan_rate import ScanAccount
from .status import ApiFailed, ApiSuccess, ApiWaitTimeout, DataLost, TavoError

RATE_MIN = 1024
RATE_MAX = 1000000
SCAN_WORDS = 4
BLOCK_WORDS = 4096
BLOCK_SCANS = BLOCK_WORDS // SCAN_WORDS
DMA_CHANNEL = 0
INTERRUPT_TIMEOUT_MS = 2000
THRESHOLD_INTERRUPT = regs.field_prep("INT_B", regs.INT_SOURCE_THRESHOLD)
KIND_LOCAL = 0
CHUNK_SECONDS = 0.1  # what one yielded block holds by default
_THRESHOLD_DEEPEST = regs.mask("IN_THRESHOLD")
_SAMPLE_MASK = regs.mask("IN_SAMPLE")
_IN_CNTRL = regs.REGISTERS["IN_CNTRL"]


class Stream:
    """An iterator of (scans, 4) blocks; see Board.stream. After the end,
    `.loss` holds the verdict (scan_rate.Loss), with the measured rate."""

    def __init__(self, board, rate, seconds=None, raw=False, chunk_scans=None):
        if not RATE_MIN <= rate <= RATE_MAX:
            raise ValueError("rate %s: %d to %d scans a second" % (rate, RATE_MIN, RATE_MAX))
        if seconds is not None and seconds < 0:
            raise ValueError("seconds must be 0 or more")
        self.board = board
        self.raw = raw
        self.divisor = regs.TAVO_RATE_CLOCK_HZ // int(rate)
        self.rate = regs.TAVO_RATE_CLOCK_HZ / self.divisor  # nominal
        self.scans_wanted = None if seconds is None else int(round(seconds * rate))
        self.blocks_wanted = None if seconds is None else -(-self.scans_wanted // BLOCK_SCANS)
        wanted = chunk_scans if chunk_scans else rate * CHUNK_SECONDS
        self.chunk_blocks = max(1, int(wanted) // BLOCK_SCANS)
        self.scans_given = 0
        self.loss = None
        self.closed = False
        self._started = False
        self._blocks = 0
        self._backlog = False
        self._lib = board._lib
        self._status = ctypes.c_int32(0)
        self._pstatus = ctypes.byref(self._status)
        self._staging = np.empty(self.chunk_blocks * BLOCK_WORDS, dtype=np.uint32)
        self._account = ScanAccount(self.rate, BLOCK_SCANS)
        self._event = None
        self._notify = NotifyRecord()
        self._registered = self._opened = self._enabled = False
        try:
            self._arm()
        except BaseException:
            self._disarm()
            self.closed = True
            raise

    # --- set-up and clean-up -----------------------------------------------------
    def _arm(self):
        board = self.board
        self._event = Event()
        board.write_register("RATE_A", self.divisor | regs.RATE_DISABLE)
        board.write_register("SCAN_CNTRL", board.read_register("SCAN_CNTRL") & ~regs.SCAN_SIZE_GROUP)
        board.write_register("IN_CNTRL", regs.field_prep("IN_THRESHOLD", BLOCK_WORDS))
        board.clear_input_buffer()
        self._notify.Event = self._event.record_value()
        n, s, lib = board.number, self._status, self._lib
        s.value = 0
        lib.Tavo_EnableInterrupt(n, THRESHOLD_INTERRUPT, KIND_LOCAL, self._pstatus)
        self._enabled = True
        self._check("Tavo_EnableInterrupt")
        self._registered = lib.Tavo_Register_Interrupt_Notify(
            n, ctypes.byref(self._notify), THRESHOLD_INTERRUPT, KIND_LOCAL, self._pstatus) == ApiSuccess
        self._check("Tavo_Register_Interrupt_Notify")
        self._opened = lib.Tavo_Open_DMA_Channel(n, DMA_CHANNEL, self._pstatus) == ApiSuccess
        self._check("Tavo_Open_DMA_Channel")

    def _check(self, call):
        if self._status.value != 0:
            raise TavoError(self._status.value, call)

    def _disarm(self):
        """Rate A stopped, notification cancelled, interrupt disabled, DMA
        channel closed, event closed: whatever was set up is undone, every
        step tried. The first failure is raised after all of them."""
        n, lib = self.board.number, self._lib
        first = None
        status = ctypes.c_int32(0)
        steps = []
        if not self.board.closed:
            steps.append(("RATE_A", lambda: lib.Tavo_Write_Local32(
                n, ctypes.byref(status), regs.REGISTERS["RATE_A"], self.divisor | regs.RATE_DISABLE)))
            if self._registered:
                steps.append(("Tavo_Cancel_Interrupt_Notify", lambda: lib.Tavo_Cancel_Interrupt_Notify(
                    n, ctypes.byref(self._notify), ctypes.byref(status))))
            if self._enabled:
                steps.append(("Tavo_DisableInterrupt", lambda: lib.Tavo_DisableInterrupt(
                    n, THRESHOLD_INTERRUPT, KIND_LOCAL, ctypes.byref(status))))
            if self._opened:
                steps.append(("Tavo_Close_DMA_Channel", lambda: lib.Tavo_Close_DMA_Channel(
                    n, DMA_CHANNEL, ctypes.byref(status))))
        for call, step in steps:
            status.value = 0
            step()
            if status.value != 0 and first is None:
                first = TavoError(status.value, call)
        self._registered = self._opened = self._enabled = False
        if self._event is not None:
            self._event.close()
            self._event = None
        if first is not None:
            raise first

    # --- the road -------------------------------------------------------------------
    def _start(self):
        self._started = True
        rate_a = self.board.read_register("RATE_A") & ~regs.RATE_DISABLE
        early = time.perf_counter()
        self.board.write_register("RATE_A", rate_a)
        self._account.start(early, time.perf_counter())

    def _fill(self, words, blocks):
        """Moves `blocks` blocks into the uint32 array `words` (flat, in
        order). On a failure the run ends clean and the error is raised;
        `self._blocks` counts the blocks that arrived in all."""
        lib, n, status, pstatus = self._lib, self.board.number, self._status, self._pstatus
        read, dma = lib.Tavo_Read_Local32, lib.Tavo_DMA_FROM_Buffer
        account, event, clock = self._account, self._event, time.perf_counter
        flag = regs.IN_THRESHOLD_FLAG
        address = words.ctypes.data
        step = BLOCK_WORDS * words.itemsize
        done = 0
        status.value = 0
        while done < blocks:
            # Wake-ups merge while the host holds this thread off, and an
            # edge-triggered board does not interrupt again for a backlog:
            # the flag says whether another block waits.
            if not self._backlog and event.wait(INTERRUPT_TIMEOUT_MS) == TIMED_OUT:
                self._fail(TavoError(ApiWaitTimeout, "interrupt",
                                     "no interrupt within %d ms" % INTERRUPT_TIMEOUT_MS))
            early = clock()
            waiting = read(n, pstatus, _IN_CNTRL) & flag
            if status.value != 0:
                self._fail(TavoError(status.value, "Tavo_Read_Local32", "IN_CNTRL"))
            if not waiting:
                account.below_threshold(early, clock())
                self._backlog = False
                continue
            self._backlog = True
            moved = dma(n, DMA_CHANNEL, BLOCK_WORDS, address + done * step, pstatus)
            if moved != BLOCK_WORDS or status.value != 0:
                self._fail(TavoError(status.value or ApiFailed, "Tavo_DMA_FROM_Buffer",
                                     "the stream ended after %d scans" % (self._blocks * BLOCK_SCANS)))
            account.transferred(BLOCK_SCANS)
            done += 1
            self._blocks += 1

    def _fail(self, error):
        self.closed = True
        try:
            self._disarm()
        except TavoError:
            pass  # the first failure is the one to tell
        raise error

    def _stop_scans(self):
        """Stops rate A and moves what the board holds above the threshold
        out; then, with the interrupt off, measures what is left."""
        lib, n, status = self._lib, self.board.number, self._status
        account = self._account
        early = time.perf_counter()
        self.board.write_register("RATE_A", self.divisor | regs.RATE_DISABLE)
        account.stop(early, time.perf_counter())
        drain = self._staging
        while self.board.read_register("IN_CNTRL") & regs.IN_THRESHOLD_FLAG:
            status.value = 0
            if lib.Tavo_DMA_FROM_Buffer(n, DMA_CHANNEL, BLOCK_WORDS, drain.ctypes.data, self._pstatus) != BLOCK_WORDS:
                break
            account.transferred(BLOCK_SCANS)
        self._disarm()
        account.left(*self._measure_left())

    def _measure_left(self):
        """Scans left in the stopped board's buffer: the deepest threshold
        whose flag still reads set. Leaves the threshold at a block."""
        board = self.board
        low, high = 0, _THRESHOLD_DEEPEST + 1
        while high - low > 1:
            middle = (low + high) // 2
            board.write_register("IN_CNTRL", regs.field_prep("IN_THRESHOLD", middle))
            if board.read_register("IN_CNTRL") & regs.IN_THRESHOLD_FLAG:
                low = middle
            else:
                high = middle
        board.write_register("IN_CNTRL", regs.field_prep("IN_THRESHOLD", BLOCK_WORDS))
        measured = low < _THRESHOLD_DEEPEST
        return low // SCAN_WORDS, (-(-low // SCAN_WORDS) if measured else None)

    def _finish(self, data=None):
        """Ends the run; raises DataLost when scans were lost."""
        if self.closed:
            return
        self.closed = True
        if not self._started:
            self._disarm()
            return
        try:
            self._stop_scans()
        except BaseException:
            try:
                self._disarm()
            except TavoError:
                pass
            raise
        self.loss = self._account.result()
        if self.loss.lost:
            raise DataLost(self.loss.scans, self.loss.tolerance, self.loss.seconds, data)

    # --- the iterator -------------------------------------------------------------------
    def __iter__(self):
        return self

    def __next__(self):
        if self.closed:
            raise StopIteration
        if not self._started:
            self._start()
        blocks = self.chunk_blocks
        if self.blocks_wanted is not None:
            blocks = min(blocks, self.blocks_wanted - self._blocks)
            if blocks <= 0:
                self._finish()
                raise StopIteration
        self._fill(self._staging, blocks)
        words = self._staging[:blocks * BLOCK_WORDS].reshape(-1, SCAN_WORDS)
        if self.scans_wanted is not None:
            words = words[:self.scans_wanted - self.scans_given]
        self.scans_given += len(words)
        if self.raw:
            return words.copy()
        codes = np.empty(words.shape, dtype=np.uint16)
        np.bitwise_and(words, _SAMPLE_MASK, out=codes, casting="unsafe")
        return codes

    def close(self):
        """Stops the stream; raises DataLost when scans were lost."""
        self._finish()

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is None:
            self._finish()
        else:
            try:
                self._finish()
            except DataLost as lost:
                # The exception on its way out wins; the loss is still said.
                warnings.warn("tavocore stream: %s" % lost, RuntimeWarning, stacklevel=2)
            except TavoError:
                pass
        return False

    def __del__(self):
        if getattr(self, "closed", True):
            return
        try:
            self._finish()
        except DataLost as lost:
            warnings.warn("tavocore stream: %s" % lost, RuntimeWarning)
        except Exception:
            pass


def acquire(board, rate, seconds, raw=False):
    if seconds is None:
        raise ValueError("acquire needs a number of seconds")
    stream = board.stream(rate, seconds, raw=raw)
    blocks = stream.blocks_wanted
    out = np.empty((blocks * BLOCK_SCANS, SCAN_WORDS), dtype=np.uint32 if raw else np.uint16)
    staging = stream._staging
    first = 0  # the first block of the chunk in staging

    def take(count):
        np.bitwise_and(staging[:count * BLOCK_WORDS].reshape(-1, SCAN_WORDS), _SAMPLE_MASK,
                       out=out[first * BLOCK_SCANS:(first + count) * BLOCK_SCANS], casting="unsafe")

    try:
        stream._start()
        if raw:
            # Straight into the result: no copy.
            stream._fill(out.reshape(-1), blocks)
        else:
            while first < blocks:
                count = min(stream.chunk_blocks, blocks - first)
                stream._fill(staging, count)
                take(count)
                first += count
    except TavoError as error:
        if not raw:
            take(stream._blocks - first)  # the blocks of the chunk that did arrive
        error.data = out[:stream._blocks * BLOCK_SCANS]
        raise
    data = out[:stream.scans_wanted]
    stream._finish(data)
    return data
