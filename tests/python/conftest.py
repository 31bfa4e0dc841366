"""Fixtures of the Python package's tests: the simulated board's control API
(KSim_...) through ctypes on the korvane library that tavocore loads, reset
to the default bench with short timings before each test."""
import ctypes
import os

import pytest

import tavocore

u32, i32, u64 = ctypes.c_uint32, ctypes.c_int32, ctypes.c_uint64
_SIGNATURES = {
    "KSim_Reset": (None, []),
    "KSim_AddDevice": (i32, [ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint8, ctypes.c_uint8]),
    "KSim_SetTiming": (None, [i32, u32, u32]),
    "KSim_SetInputCapacity": (None, [i32, u32]),
    "KSim_SetEdgeInterrupt": (None, [i32, i32]),
    "KSim_StallTransfer": (None, [i32, u32, u32]),
    "KSim_SetInputSource": (None, [i32, u32, i32, ctypes.c_double, ctypes.c_double, ctypes.c_double]),
    "KSim_SetCountingSource": (None, [i32, i32]),
    "KSim_SetDioPins": (None, [i32, ctypes.c_uint16]),
    "KSim_FailCall": (None, [ctypes.c_char_p, i32, u32]),
    "KSim_SetNeverInterrupt": (None, [i32, i32]),
    "KSim_SetAutocalFails": (None, [i32, i32]),
    "KSim_ClearFailures": (None, []),
    "KSim_PeekRegister": (u32, [i32, u32]),
    "KSim_InputLevel": (u32, [i32]),
    "KSim_OverflowCount": (u64, [i32]),
    "KSim_CallCount": (u32, [ctypes.c_char_p]),
    "KSim_OpenCount": (u32, []),
    "KSim_Outputs": (None, [i32, ctypes.c_uint16 * 4]),
    "KSim_SetRateClock": (None, [i32, u32]),
}


class KSim:
    """The control API, names without their prefix: ksim.FailCall(...)."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        for name, (restype, argtypes) in _SIGNATURES.items():
            if not hasattr(self.lib, name):
                continue  # a later board's setting: its tests skip
            function = getattr(self.lib, name)
            function.restype, function.argtypes = restype, argtypes

    def __getattr__(self, name):
        return getattr(self.lib, "KSim_" + name)

    def has(self, name):
        return hasattr(self.lib, "KSim_" + name)

    def fail(self, function, status, nth=0):
        self.lib.KSim_FailCall(function.encode(), status, nth)

    def calls(self, function):
        return self.lib.KSim_CallCount(function.encode())

    def outputs(self):
        codes = (ctypes.c_uint16 * 4)()
        self.lib.KSim_Outputs(0, codes)
        return list(codes)


@pytest.fixture(scope="session")
def _ksim():
    tavocore._library.library()  # korvane as tavocore loaded it
    return KSim(os.environ["KORVANE"])


@pytest.fixture
def ksim(_ksim):
    _ksim.Reset()
    _ksim.SetTiming(0, 1, 50)
    yield _ksim
    open_now = _ksim.OpenCount()
    _ksim.ClearFailures()
    assert open_now == 0, "the test left a board open"


@pytest.fixture
def board(ksim):
    with tavocore.Board(1) as b:
        b.initialize()
        yield b


def counts_of(codes):
    """The counting source's scan numbers of (scans, 4) codes."""
    c = codes.astype("u8")
    return c[:, 0] | c[:, 1] << 12 | c[:, 2] << 24 | c[:, 3] << 36
