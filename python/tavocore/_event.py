"""The auto-reset operating-system event that korvane sets at each interrupt,
as tavocore's NotifyRecord takes it: on Linux an eventfd, whose record value
is the descriptor plus one (reading the counter back to zero makes it
auto-reset); on Windows a Win32 event handle."""
import sys

SIGNALLED, TIMED_OUT = 1, 0

if sys.platform == "win32":
    import ctypes
    from ctypes import wintypes

    _kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    _kernel32.CreateEventA.restype = wintypes.HANDLE
    _kernel32.CreateEventA.argtypes = [ctypes.c_void_p, wintypes.BOOL, wintypes.BOOL, ctypes.c_char_p]
    _kernel32.WaitForSingleObject.restype = wintypes.DWORD
    _kernel32.WaitForSingleObject.argtypes = [wintypes.HANDLE, wintypes.DWORD]
    _kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
    _WAIT_OBJECT_0, _WAIT_TIMEOUT = 0, 0x102

    class Event:
        def __init__(self):
            self._handle = _kernel32.CreateEventA(None, False, False, None)
            if not self._handle:
                raise OSError(ctypes.get_last_error(), "CreateEventA failed")

        def record_value(self):
            # The handle widened to 64 bits with its sign.
            return ctypes.c_ssize_t(self._handle).value

        def wait(self, timeout_ms):
            result = _kernel32.WaitForSingleObject(self._handle, timeout_ms)
            if result == _WAIT_OBJECT_0:
                return SIGNALLED
            if result == _WAIT_TIMEOUT:
                return TIMED_OUT
            raise OSError(ctypes.get_last_error(), "WaitForSingleObject failed")

        def close(self):
            if self._handle:
                _kernel32.CloseHandle(self._handle)
                self._handle = None

else:
    import os
    import select

    class Event:
        def __init__(self):
            self._fd = os.eventfd(0, os.EFD_NONBLOCK | os.EFD_CLOEXEC)
            self._poll = select.poll()
            self._poll.register(self._fd, select.POLLIN)

        def record_value(self):
            return self._fd + 1

        def wait(self, timeout_ms):
            if not self._poll.poll(timeout_ms):
                return TIMED_OUT
            try:
                os.eventfd_read(self._fd)
            except BlockingIOError:
                pass  # taken by nobody else: the counter was read to zero already
            return SIGNALLED

        def close(self):
            if self._fd >= 0:
                self._poll.unregister(self._fd)
                os.close(self._fd)
                self._fd = -1
