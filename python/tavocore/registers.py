"""The Ovrin register map, as include/tavocore_regs.h declares it: the
register offsets, and each field with its register, shift and length. The
masks are derived. A test holds every entry against the header."""

REGISTERS = {
    "BCR": 0x00,
    "INT_CNTRL": 0x04,
    "IN_DATA": 0x08,
    "IN_CNTRL": 0x0C,
    "RATE_A": 0x10,
    "RATE_B": 0x14,
    "OUT_DATA": 0x18,
    "OUT_CNTRL": 0x1C,
    "SCAN_CNTRL": 0x20,
    "DIO": 0x24,
    "FW_REV": 0x28,
    "AUTOCAL": 0x2C,
}
REGISTER_NAMES = {offset: name for name, offset in REGISTERS.items()}

# name: (register, shift, length). IN_SAMPLE and FIRST_CHAN lay out the words
# read from IN_DATA; OUT_CODE to END_OF_BUFFER the words written to OUT_DATA.
FIELDS = {
    "INPUT_MODE": ("BCR", 0, 3),
    "INPUT_RANGE": ("BCR", 4, 2),
    "OUT_SIMULT": ("BCR", 8, 1),
    "BURST_ENABLE": ("BCR", 9, 1),
    "OUT_BUFFERED": ("BCR", 10, 1),
    "BURST_TRIGGER": ("BCR", 11, 1),
    "AUTOCAL_START": ("BCR", 13, 1),
    "AUTOCAL_PASS": ("BCR", 14, 1),
    "BOARD_INIT": ("BCR", 15, 1),
    "INT_A": ("INT_CNTRL", 0, 3),
    "INT_B": ("INT_CNTRL", 4, 3),
    "INT_C": ("INT_CNTRL", 8, 3),
    "IN_SAMPLE": ("IN_DATA", 0, 12),
    "FIRST_CHAN": ("IN_DATA", 16, 1),
    "IN_THRESHOLD": ("IN_CNTRL", 0, 15),
    "IN_CLEAR": ("IN_CNTRL", 15, 1),
    "IN_THRESHOLD_FLAG": ("IN_CNTRL", 16, 1),
    "RATE_DIV": ("RATE_A", 0, 16),
    "RATE_DISABLE": ("RATE_A", 16, 1),
    "OUT_CODE": ("OUT_DATA", 0, 12),
    "OUT_CHAN": ("OUT_DATA", 16, 2),
    "END_OF_FRAME": ("OUT_DATA", 18, 1),
    "END_OF_BUFFER": ("OUT_DATA", 19, 1),
    "OUT_CLEAR": ("OUT_CNTRL", 15, 1),
    "SCAN_SIZE": ("SCAN_CNTRL", 0, 2),
    "SINGLE_CHAN": ("SCAN_CNTRL", 11, 1),
    "CHAN_SEL": ("SCAN_CNTRL", 12, 5),
    "SCAN_TWO_CHAN": ("SCAN_CNTRL", 17, 1),
    "DIO_LO": ("DIO", 0, 8),
    "DIO_HI": ("DIO", 8, 8),
    "DIO_LO_OUT": ("DIO", 18, 1),
    "DIO_HI_OUT": ("DIO", 19, 1),
}
# RATE_B has the layout of RATE_A: its fields are named the same.
SAME_LAYOUT = {"RATE_B": "RATE_A"}
# Words of these are taken out (IN_DATA) or put in (OUT_DATA) by each
# access: their fields describe data words, not a register to change.
DATA_REGISTERS = ("IN_DATA", "OUT_DATA")

# Named values of the register map.
BCR_INIT_DONE = 0x4060
TAVO_RATE_CLOCK_HZ = 24000000
SCAN_SIZE_GROUP = 0x0000000F
INPUT_MODE_DIFFERENTIAL = 0
INPUT_MODE_SINGLE_ENDED = 1
INPUT_MODE_SELFTEST_ZERO = 2
INPUT_MODE_SELFTEST_REF = 3
INPUT_MODE_LOOPBACK_CH0 = 4
INPUT_RANGE_2V5 = 0
INPUT_RANGE_5V = 1
INPUT_RANGE_10V = 2
RANGE_VOLTS = {INPUT_RANGE_2V5: 2.5, INPUT_RANGE_5V: 5.0, INPUT_RANGE_10V: 10.0}
SCAN_SIZE_CHANNELS = (4, 8, 16, 32)
INT_SOURCE_THRESHOLD = 1


def offset_of(register):
    """The byte offset of a register given by name ("RATE_A") or offset."""
    if isinstance(register, str):
        try:
            return REGISTERS[register.upper()]
        except KeyError:
            raise KeyError("no register %r (registers: %s)" % (register, ", ".join(REGISTERS))) from None
    if register not in REGISTER_NAMES:
        raise KeyError("no register at offset 0x%X" % register)
    return register


def _field(name):
    try:
        return FIELDS[name.upper()]
    except KeyError:
        raise KeyError("no field %r (fields: %s)" % (name, ", ".join(FIELDS))) from None


def shift(name):
    return _field(name)[1]


def length(name):
    return _field(name)[2]


def mask(name):
    _, at, bits = _field(name)
    return ((1 << bits) - 1) << at


def field_get(name, value):
    """The field `name` of a register value: field_get("RATE_DIV", 0x10018) == 0x18."""
    return (value & mask(name)) >> shift(name)


def field_prep(name, x):
    """`x` placed in the field `name`, the rest 0: field_prep("INT_B", 1) == 0x10."""
    return (x << shift(name)) & mask(name)


def field_register(name):
    """The register that holds the field."""
    return _field(name)[0]


# Every field as a constant (its mask), as the header's flags are used:
# registers.RATE_DISABLE == 0x10000.
globals().update({name: mask(name) for name in FIELDS})
