"""Several data files mapped back to back into one span of address space
(Linux): a run over many files as one array, without a copy."""
import ctypes
import mmap
import os
import sys

import numpy as np

SCAN_WORDS = 4
_MAP_FIXED = 0x10
_MAP_FAILED = 2 ** 64 - 1 if sys.maxsize > 2 ** 32 else 2 ** 32 - 1
_libc = None


def _c_library():
    global _libc
    if _libc is None:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mmap.restype = ctypes.c_void_p
        libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                              ctypes.c_long]
        libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        _libc = libc
    return _libc


class SpanMapping:
    """Several files mapped back to back into one reserved span (Linux)."""

    def __init__(self, files, scans):
        libc = _c_library()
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
            self.address = None
            raise
        self.scans = scans
        self.__array_interface__ = {"shape": (scans, SCAN_WORDS), "typestr": "<u4",
                                    "data": (self.address, True), "version": 3}

    def array(self):
        return np.asarray(self)

    def __del__(self):
        if getattr(self, "address", None):
            self._libc.munmap(self.address, self.size)
