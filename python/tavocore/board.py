"""Boards: discovery, opening, registers, modes, inputs, outputs and the
digital port."""
import collections
import ctypes
import re
import time

import numpy as np

from . import registers as regs
from ._library import library
from .status import ApiInvalidDeviceInfo, ApiFailed, ApiWaitTimeout, TavoError

BoardInfo = collections.namedtuple("BoardInfo", "number bus slot type serial")

_LISTING_SIZE = 791  # ten lines of at most 79 characters and the NUL
_LINE = re.compile(
    r"Board # - (\d+) : Bus - ([0-9A-F]+) : Slot - ([0-9A-F]+) : Type - ([0-9A-F]+) : Ser# - (.*)")
_INIT_WAIT_S = 2.0
_POLL_S = 0.005
_INPUT_WAIT_S = 2.0
_OUT_RANGE_VOLTS = 10.0
_CODE_ZERO = 0x800
_CODE_MAX = 0xFFF
# The DIO test's masks: the lower byte's write keeps DIO_HI, bit 16 and
# DIO_HI_OUT; the upper byte's keeps DIO_LO, bits 16 and 17 and DIO_LO_OUT;
# the reset keeps everything below bit 18.
_DIO_KEEP_FOR_LO = regs.DIO_HI | regs.DIO_HI_OUT | (1 << 16)
_DIO_KEEP_FOR_HI = regs.DIO_LO | regs.DIO_LO_OUT | (1 << 16) | (1 << 17)
_DIO_KEEP_FOR_RESET = (1 << 18) - 1


def _listing():
    status = ctypes.c_int32(0)
    text = ctypes.create_string_buffer(_LISTING_SIZE)
    count = library().Tavo_FindBoards(text, ctypes.byref(status))
    return count, text.value.decode("ascii", "replace")


def find_boards():
    """The boards found, as BoardInfo(number, bus, slot, type, serial),
    parsed from tavocore's listing ("Ser#" names the model)."""
    count, text = _listing()
    boards = []
    for line in text.splitlines():
        match = _LINE.fullmatch(line.strip())
        if match:
            number, bus, slot, model, serial = match.groups()
            boards.append(BoardInfo(int(number), int(bus, 16), int(slot, 16), int(model, 16), serial.strip()))
    if len(boards) != count:
        raise TavoError(ApiFailed, "Tavo_FindBoards", "%d boards counted, %d listed:\n%s" % (count, len(boards), text))
    return boards


def to_volts(codes, range=10):
    """Volts of 12-bit offset-binary codes at an input range of +-range volts:
    0x000 is -range, 0x800 is 0 V, 0xFFF one step under +range."""
    return (np.asarray(codes, dtype=np.float64) - _CODE_ZERO) * (range / _CODE_ZERO)


def to_code(volts, range=10):
    """The nearest code to `volts` at +-range volts, within 0x000 to 0xFFF."""
    code = int(round(volts * _CODE_ZERO / range + _CODE_ZERO))
    return min(max(code, 0), _CODE_MAX)


class Board:
    """An open board: Board(1) searches and opens board 1; a context manager
    that closes it. Every call whose status word is set raises TavoError."""

    def __init__(self, number):
        self.number = number
        self._open = False
        self._stream = None
        self._lib = library()
        self._status = ctypes.c_int32(0)
        self._pstatus = ctypes.byref(self._status)
        count, _ = _listing()
        status = ctypes.c_int32(0)
        result = self._lib.Tavo_Get_Handle(ctypes.byref(status), number)
        if status.value != 0 or result == -1:
            if 1 <= number <= count:
                # A failed reservation leaves the device open: release it.
                self._lib.Tavo_Close_Handle(number, ctypes.byref(ctypes.c_int32(0)))
        if status.value != 0:
            raise TavoError(status.value, "Tavo_Get_Handle", "board %s" % number)
        if result == -1:
            raise TavoError(ApiFailed, "Tavo_Get_Handle", "board %s" % number)
        if not 1 <= number <= count:
            # tavocore answers a number that the search did not find with the
            # board count and no status.
            raise TavoError(ApiInvalidDeviceInfo, "Tavo_Get_Handle",
                            "board %d not found (%d found)" % (number, count))
        self._open = True

    # --- life ---------------------------------------------------------------
    def close(self):
        """Ends any stream and closes the board; a second call does nothing."""
        if not self._open:
            return
        try:
            if self._stream is not None:
                self._stream.close()
        finally:
            self._open = False
            status = ctypes.c_int32(0)
            self._lib.Tavo_Close_Handle(self.number, ctypes.byref(status))
            if status.value != 0:
                raise TavoError(status.value, "Tavo_Close_Handle")

    @property
    def closed(self):
        return not self._open

    @property
    def last_loss(self):
        """The verdict of the last stream or acquisition that ended
        (scan_rate.Loss: lost, scans, tolerance, rate_measured, ...), or None."""
        return self._stream.loss if self._stream is not None else None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "<tavocore.Board %d%s>" % (self.number, "" if self._open else " closed")

    # --- calls --------------------------------------------------------------
    def _need_open(self):
        if not self._open:
            raise ValueError("board %d is closed" % self.number)

    def _call(self, name, *args):
        """Calls export `name` with the board first and raises on a status."""
        self._need_open()
        self._status.value = 0
        result = getattr(self._lib, name)(self.number, *args, self._pstatus)
        if self._status.value != 0:
            raise TavoError(self._status.value, name)
        return result

    def _call_status_second(self, name, *args):
        self._need_open()
        self._status.value = 0
        result = getattr(self._lib, name)(self.number, self._pstatus, *args)
        if self._status.value != 0:
            raise TavoError(self._status.value, name)
        return result

    # --- registers ----------------------------------------------------------
    def read_register(self, register):
        """The 32-bit value of a register, by name ("RATE_A") or offset."""
        return self._call_status_second("Tavo_Read_Local32", regs.offset_of(register))

    def write_register(self, register, value):
        self._call_status_second("Tavo_Write_Local32", regs.offset_of(register), value & 0xFFFFFFFF)

    def _field_register(self, field, register):
        home = regs.field_register(field)
        if register is None:
            register = home
        elif regs.SAME_LAYOUT.get(register.upper()) == home:
            register = register.upper()
        elif register.upper() != home:
            raise KeyError("%s is a field of %s, not of %s" % (field, home, register))
        if register in regs.DATA_REGISTERS:
            raise KeyError("%s describes %s words: use registers.field_get and field_prep" % (field, register))
        return register

    def read_field(self, field, register=None):
        """One field of its register: read_field("INPUT_RANGE") == 2 after
        initialization. RATE_B's fields are RATE_A's: read_field("RATE_DIV", "RATE_B")."""
        register = self._field_register(field, register)
        return regs.field_get(field, self.read_register(register))

    def write_field(self, field, value, register=None):
        """Sets one field, keeping the rest of its register (read, change, write)."""
        register = self._field_register(field, register)
        old = self.read_register(register)
        self.write_register(register, (old & ~regs.mask(field)) | regs.field_prep(field, value))

    # --- modes --------------------------------------------------------------
    def initialize(self):
        """Initializes the board and waits until BCR reads BCR_INIT_DONE."""
        self._call("Tavo_Initialize")
        deadline = time.monotonic() + _INIT_WAIT_S
        while True:
            bcr = self.read_register("BCR")
            if bcr == regs.BCR_INIT_DONE:
                return
            if time.monotonic() > deadline:
                raise TavoError(ApiFailed, "Tavo_Initialize",
                                "BCR reads 0x%04X, not 0x%04X" % (bcr, regs.BCR_INIT_DONE))
            time.sleep(_POLL_S)

    def autocal(self):
        """Runs autocalibration (up to 10 s): 1 passed, 0 failed, 170 no
        interrupt came, 85 no event could be made."""
        return self._call("Tavo_Autocal")

    def set_input_mode(self, mode):
        self._call_status_second("Tavo_Set_Input_Mode", mode)

    def set_output_mode(self, mode):
        """0 sequential (each word changes its channel), 1 simultaneous (all
        four change with the word of channel 3)."""
        self._call_status_second("Tavo_Set_Output_Mode", mode)

    def clear_input_buffer(self):
        self._call("Tavo_Clear_Input_Buffer")

    def clear_output_buffer(self):
        self._call("Tavo_Clear_Output_Buffer")

    # --- inputs -------------------------------------------------------------
    def read_inputs(self, channels=4, samples=16, rate=100000):
        """Codes of input channels 0 to channels-1, `samples` scans of them, as
        a (samples, channels) uint16 array. As entry 3 does: the rate held,
        the buffer cleared with the threshold set, the rate started, the
        threshold flag awaited, then the words read from IN_DATA from the
        first word of a scan on. The scan size becomes the smallest that
        holds the channels; input mode and range stay as they are."""
        if not 1 <= channels <= 32:
            raise ValueError("channels 1 to 32")
        scan = next(n for n in regs.SCAN_SIZE_CHANNELS if n >= channels)
        words = (samples + 1) * scan  # one more scan: the search may start inside one
        if samples < 1 or words > regs.mask("IN_THRESHOLD"):
            raise ValueError("samples 1 to %d for %d channels" % (regs.mask("IN_THRESHOLD") // scan - 1, channels))
        divisor = _divisor(rate)
        self.write_register("RATE_A", divisor | regs.RATE_DISABLE)
        self.write_field("SCAN_SIZE", regs.SCAN_SIZE_CHANNELS.index(scan))
        self.write_register("IN_CNTRL", regs.IN_CLEAR | regs.field_prep("IN_THRESHOLD", words))
        self.write_register("RATE_A", divisor)
        try:
            deadline = time.monotonic() + _INPUT_WAIT_S
            while not self.read_register("IN_CNTRL") & regs.IN_THRESHOLD_FLAG:
                if time.monotonic() > deadline:
                    raise TavoError(ApiWaitTimeout, "read_inputs", "no input data within %.0f s" % _INPUT_WAIT_S)
                time.sleep(_POLL_S)
            read = self._lib.Tavo_Read_Local32
            status, pstatus, board = self._status, self._pstatus, self.number
            status.value = 0
            taken = [read(board, pstatus, regs.REGISTERS["IN_DATA"]) for _ in range(words)]
            if status.value != 0:
                raise TavoError(status.value, "Tavo_Read_Local32", "IN_DATA")
        finally:
            self.write_register("RATE_A", divisor | regs.RATE_DISABLE)
        taken = np.array(taken, dtype=np.uint32)
        first = np.flatnonzero(taken & regs.FIRST_CHAN)
        if len(first) == 0 or first[0] >= scan:
            raise TavoError(ApiFailed, "read_inputs", "no scan begins in the words read")
        scans = taken[first[0]:first[0] + samples * scan].reshape(samples, scan)
        return (scans[:, :channels] & regs.mask("IN_SAMPLE")).astype(np.uint16)

    # --- outputs ------------------------------------------------------------
    def set_output(self, channel, code=None, volts=None):
        """Sets output channel 0 to 3 to a code, or to volts (+-10 V), as
        entries 5 and 6 do: rate generator B running, one OUT_DATA word. In
        simultaneous mode channels 0 to 2 change with the word of channel 3,
        which carries END_OF_FRAME. Returns the code written."""
        if not 0 <= channel <= 3:
            raise ValueError("output channel 0 to 3")
        if (code is None) == (volts is None):
            raise ValueError("give code or volts")
        if code is None:
            code = to_code(volts, _OUT_RANGE_VOLTS)
        if not 0 <= code <= _CODE_MAX:
            raise ValueError("code 0x000 to 0xFFF")
        rate_b = self.read_register("RATE_B")
        if rate_b & regs.RATE_DISABLE:
            self.write_register("RATE_B", rate_b & ~regs.RATE_DISABLE)
        word = regs.field_prep("OUT_CHAN", channel) | code
        if channel == 3:
            word |= regs.END_OF_FRAME
        self.write_register("OUT_DATA", word)
        return code

    # --- digital port ---------------------------------------------------------
    @property
    def dio(self):
        """The 16 bits of the digital port as the board reads them."""
        value = self.read_register("DIO")
        return regs.field_get("DIO_LO", value) | regs.field_get("DIO_HI", value) << 8

    @dio.setter
    def dio(self, value):
        """Drives both bytes of the port as outputs (entry B's L and U)."""
        self.set_dio(low=value & 0xFF, high=(value >> 8) & 0xFF)

    def set_dio(self, low=None, high=None):
        """Drives the lower and/or upper byte as outputs, as entry B's L and
        U write them; the other byte stays as it is."""
        if low is not None:
            value = self.read_register("DIO")
            self.write_register("DIO", (value & _DIO_KEEP_FOR_LO) | (low & 0xFF) | regs.DIO_LO_OUT)
        if high is not None:
            value = self.read_register("DIO")
            self.write_register("DIO", (value & _DIO_KEEP_FOR_HI) | (high & 0xFF) << 8 | regs.DIO_HI_OUT)

    def release_dio(self):
        """Both bytes back to inputs (entry B's R); their data stay."""
        self.write_register("DIO", self.read_register("DIO") & _DIO_KEEP_FOR_RESET)

    # --- continuous acquisition -------------------------------------------------
    def stream(self, rate, seconds=None, raw=False, chunk_scans=None):
        """Scans of input channels 0 to 3 at `rate` scans a second, as numpy
        blocks of shape (scans, 4): uint16 codes, or with raw=True the uint32
        words as the data files hold them. Endless when seconds is None;
        close() or the end of a with block stops it. The road of entry C:
        rate generator A, the threshold interrupt, an event, DMA of
        4096-word blocks with catch-up. A loss raises DataLost at the end;
        a failed transfer or an interrupt time-out raises TavoError, with
        the board left clean."""
        from .stream import Stream
        self._need_open()
        if self._stream is not None and not self._stream.closed:
            raise ValueError("board %d is streaming already" % self.number)
        self._stream = Stream(self, rate, seconds, raw, chunk_scans)
        return self._stream

    def acquire(self, rate, seconds, raw=False):
        """Every scan of `seconds` at `rate`, as one (scans, 4) array (uint16
        codes, or uint32 words with raw=True). A loss raises DataLost with
        `.data` holding the scans that arrived."""
        from .stream import acquire
        return acquire(self, rate, seconds, raw)


def _divisor(rate):
    divisor = regs.TAVO_RATE_CLOCK_HZ // int(rate)
    if not 1 <= divisor <= regs.mask("RATE_DIV"):
        raise ValueError("rate %s out of reach of the rate generator" % rate)
    return divisor
