"""Discovery, open and close, errors, registers, modes, inputs, outputs and
the digital port, against the simulated board."""
import numpy as np
import pytest

import tavocore
from tavocore import registers as regs
from tavocore.status import ApiFailed, ApiInvalidDeviceInfo, ApiInvalidHandle

KSIM_PLX_VENDOR = 0x10B5
DEFAULT_MODEL = 0x1234


def test_discovery_lists_the_boards_found(ksim):
    assert tavocore.find_boards() == [tavocore.BoardInfo(1, 1, 4, DEFAULT_MODEL, "OVR-1232-AO4")]
    ksim.AddDevice(0x8086, 0x1, 2, 0)           # a foreign device uses no number
    ksim.AddDevice(KSIM_PLX_VENDOR, 0xBEEF, 0x1A, 0x1F)
    boards = tavocore.find_boards()
    assert [(b.number, b.bus, b.slot, b.type, b.serial) for b in boards] == \
        [(1, 1, 4, DEFAULT_MODEL, "OVR-1232-AO4"), (2, 0x1A, 0x1F, 0xBEEF, "Unknown")]


@pytest.mark.parametrize("number", [7, 0, 11])  # not found; outside 1 to 10
def test_a_board_not_found_raises(ksim, number):
    with pytest.raises(tavocore.TavoError) as raised:
        tavocore.Board(number)
    assert raised.value.status == ApiInvalidDeviceInfo
    assert raised.value.name == "ApiInvalidDeviceInfo"
    assert ksim.OpenCount() == 0


def test_open_close_and_context(ksim):
    board = tavocore.Board(1)
    assert ksim.OpenCount() == 1
    board.close()
    board.close()  # a second close does nothing
    assert ksim.OpenCount() == 0 and board.closed
    with pytest.raises(ValueError):
        board.read_register("BCR")
    with tavocore.Board(1) as again:
        assert ksim.OpenCount() == 1 and not again.closed
    assert ksim.OpenCount() == 0


# tavocore reports a failed reservation of the DMA buffers as
# ApiInsufficientResources; the device it opened is then closed again.
@pytest.mark.parametrize("function, name", [("PlxPci_DeviceOpen", "ApiFailed"),
                                            ("PlxPci_PhysicalMemoryAllocate", "ApiInsufficientResources")])
def test_a_korvane_failure_at_open_raises_its_status(ksim, function, name):
    ksim.fail(function, ApiFailed, 1)
    with pytest.raises(tavocore.TavoError) as raised:
        tavocore.Board(1)
    assert (raised.value.name, raised.value.status) == (name, tavocore.STATUS[name])
    assert ksim.OpenCount() == 0


def test_a_korvane_failure_in_a_call_raises_its_status(board, ksim):
    ksim.fail("PlxPci_PciBarSpaceRead", ApiInvalidHandle, 1)
    with pytest.raises(tavocore.TavoError) as raised:
        board.read_register("BCR")
    assert (raised.value.status, raised.value.name, raised.value.call) == \
        (ApiInvalidHandle, "ApiInvalidHandle", "Tavo_Read_Local32")
    assert board.read_register("BCR") == regs.BCR_INIT_DONE  # the next call is clean


def test_registers_and_fields_by_name(board, ksim):
    board.write_register("RATE_A", 0x10018)
    assert board.read_register("RATE_A") == 0x10018
    assert ksim.PeekRegister(0, regs.REGISTERS["RATE_A"]) == 0x10018
    assert board.read_field("RATE_DIV") == 0x18 and board.read_field("RATE_DISABLE") == 1
    board.write_field("RATE_DISABLE", 0)
    assert board.read_register("RATE_A") == 0x18
    board.write_field("RATE_DIV", 1200, register="RATE_B")
    assert board.read_field("RATE_DIV", "RATE_B") == 1200
    assert board.read_field("INPUT_RANGE") == regs.INPUT_RANGE_10V
    with pytest.raises(KeyError):
        board.read_register("NOPE")
    with pytest.raises(KeyError):
        board.read_field("FIRST_CHAN")  # a field of the input words, not of a register


def test_modes_and_autocalibration(board, ksim):
    board.set_input_mode(9)
    assert board.read_field("INPUT_MODE") == 1
    board.set_output_mode(1)
    assert board.read_field("OUT_SIMULT") == 1
    assert board.autocal() == 1
    ksim.SetAutocalFails(0, 1)
    assert board.autocal() == 0
    ksim.fail("Pelm_CancelNotification", ApiFailed, 1)  # after the wait: no time-out
    with pytest.raises(tavocore.TavoError) as raised:
        board.autocal()
    assert raised.value.status == ApiFailed


def test_read_inputs_gives_the_codes_of_each_channel(board, ksim):
    for channel in range(8):
        ksim.SetInputSource(0, channel, 0, 0x100 * (channel + 1), 0, 0)  # dc levels
    codes = board.read_inputs(channels=8, samples=16)
    assert codes.shape == (16, 8) and codes.dtype == np.uint16
    assert np.array_equal(codes, np.tile(np.arange(1, 9, dtype=np.uint16) * 0x100, (16, 1)))
    assert board.read_field("RATE_DISABLE") == 1  # the rate is held again
    assert tavocore.to_volts(np.array([0, 0x800, 0xFFF])).tolist() == [-10.0, 0.0, 10.0 * 2047 / 2048]
    assert tavocore.to_volts(0x400, range=5) == -2.5


def test_outputs_and_the_digital_port(board, ksim):
    assert board.set_output(1, code=0xC00) == 0xC00
    assert board.set_output(2, volts=-10.0) == 0
    assert board.set_output(3, volts=5.0) == 0xC00
    assert ksim.outputs()[1:] == [0xC00, 0, 0xC00]
    with pytest.raises(ValueError):
        board.set_output(4, code=0)
    board.dio = 0xA55A
    assert board.dio == 0xA55A
    dio = board.read_register("DIO")
    assert dio & regs.DIO_LO_OUT and dio & regs.DIO_HI_OUT
    board.release_dio()
    ksim.SetDioPins(0, 0x1234)
    assert board.dio == 0x1234  # both bytes read the pins again
    board.set_dio(high=0x77)
    assert board.dio == 0x7734
