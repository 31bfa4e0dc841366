"""The records that cross the library boundary, laid out as tavocore_records.h."""
import ctypes


class PhysMemDesc(ctypes.Structure):
    _fields_ = [
        ("UserAddr", ctypes.c_uint64),
        ("BusAddr", ctypes.c_uint64),
        ("Korvane", ctypes.c_uint8 * 8),
        ("Size", ctypes.c_uint32),
        ("Reserved", ctypes.c_uint32),
    ]


class NotifyRecord(ctypes.Structure):
    """Carries an event to korvane: a caller sets only Event and hands the
    same record, untouched, to the cancellation."""
    _fields_ = [
        ("Korvane", ctypes.c_uint8 * 16),
        ("Event", ctypes.c_int64),
    ]


assert ctypes.sizeof(PhysMemDesc) == 32 and PhysMemDesc.Size.offset == 24
assert ctypes.sizeof(NotifyRecord) == 24 and NotifyRecord.Event.offset == 16
