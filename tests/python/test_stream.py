"""Continuous acquisition against the simulated board's counting source,
which numbers every scan. The host may hold the reader off for hundreds of
milliseconds: at the top rate a run passes with every scan in order, or with
DataLost whose size matches what the board dropped within its tolerance."""
import numpy as np
import pytest

import tavocore
from tavocore import registers as regs
from tavocore.status import ApiFailed, ApiWaitTimeout

from conftest import counts_of

SMALL_BUFFER_WORDS = 8192
RATE_CLOCK_HZ = 24000000


def dropped_scans(ksim):
    return ksim.OverflowCount(0) // 4


def assert_left_clean(board, ksim, cancels=1, closes=1):
    """Rate A stopped, the threshold interrupt off, the notification
    cancelled and the DMA channel closed."""
    assert board.read_register("RATE_A") & regs.RATE_DISABLE
    assert board.read_field("INT_B") == 0
    assert ksim.calls("Pelm_CancelNotification") == cancels
    assert ksim.calls("PlxPci_DmaChannelClose") == closes


def assert_every_scan_or_the_loss_told(ksim, run):
    """Calls run(); every scan in order, or DataLost that tells the size of
    what the board dropped."""
    try:
        codes = run()
    except tavocore.DataLost as lost:
        dropped = dropped_scans(ksim)
        assert dropped > 0, "DataLost though the board dropped nothing: %s" % lost
        assert abs(lost.scans - dropped) <= lost.tolerance, (lost.scans, lost.tolerance, dropped)
        counts = counts_of(lost.data)
        assert np.all(np.diff(counts.astype(np.int64)) >= 1), "scans out of order"
        assert int(counts[-1]) + 1 - len(counts) <= dropped
        return None
    assert dropped_scans(ksim) == 0
    assert np.array_equal(counts_of(codes), np.arange(len(codes)))
    return codes


def test_acquire_at_100000_gives_every_scan_and_measures_the_rate(board, ksim):
    ksim.SetCountingSource(0, 1)
    codes = board.acquire(100000, 2)
    assert codes.shape == (200000, 4) and codes.dtype == np.uint16
    assert np.array_equal(counts_of(codes), np.arange(200000))
    loss = board.last_loss
    assert not loss.lost and loss.scans - loss.tolerance <= 0
    # The board's clock is the host's: the measured interval holds the rate
    # set. (A host that held the reader off all through leaves it unmeasured;
    # test_scan_rate measures it on runs of its own making.)
    if loss.rate_measured is not None:
        assert abs(loss.rate_measured - 100000) <= loss.rate_tolerance + 1
    assert_left_clean(board, ksim)


def test_acquire_at_the_top_rate(board, ksim):
    ksim.SetCountingSource(0, 1)
    codes = assert_every_scan_or_the_loss_told(ksim, lambda: board.acquire(1000000, 2))
    if codes is not None:
        assert codes.shape == (2000000, 4)


def test_stream_blocks_follow_one_another_and_the_board_is_left_clean(board, ksim):
    ksim.SetCountingSource(0, 1)
    got = []
    with board.stream(100000) as stream:
        for block in stream:
            assert block.dtype == np.uint16 and block.shape[1] == 4
            got.append(block)
            if sum(len(b) for b in got) >= 30000:
                break
    assert np.array_equal(counts_of(np.concatenate(got)), np.arange(sum(len(b) for b in got)))
    assert stream.closed and not stream.loss.lost
    assert_left_clean(board, ksim)
    # Raw words, as the data files hold them, on a second stream of the board.
    blocks = list(board.stream(100000, seconds=0.1, raw=True))
    words = np.concatenate(blocks)
    assert words.dtype == np.uint32 and len(words) == 10000
    assert np.all(words[:, 0] & regs.FIRST_CHAN) and not np.any(words[:, 1:] & regs.FIRST_CHAN)
    assert np.array_equal(counts_of(words & regs.mask("IN_SAMPLE")), np.arange(10000))


def test_a_reader_held_off_past_a_small_buffer_raises_data_lost(board, ksim):
    ksim.SetCountingSource(0, 1)
    ksim.SetInputCapacity(0, SMALL_BUFFER_WORDS)
    ksim.StallTransfer(0, 300, 150)  # 150 ms against 2 ms of buffer
    with pytest.raises(tavocore.DataLost) as raised:
        board.acquire(1000000, 1)
    lost, dropped = raised.value, dropped_scans(ksim)
    assert lost.scans > 100000 and lost.tolerance < lost.scans / 4
    assert abs(lost.scans - dropped) <= lost.tolerance
    assert lost.data.shape == (1000000, 4)
    counts = counts_of(lost.data).astype(np.int64)
    assert np.all(np.diff(counts) >= 1)
    assert counts[-1] + 1 - len(counts) <= dropped
    # Named by the clear reading after it (a host stall may shift it).
    assert lost.seconds and 1 <= lost.seconds[0] <= 2
    assert_left_clean(board, ksim)


def test_a_loss_ends_a_stream_with_data_lost(board, ksim):
    ksim.SetCountingSource(0, 1)
    ksim.SetInputCapacity(0, SMALL_BUFFER_WORDS)
    ksim.StallTransfer(0, 100, 150)
    stream = board.stream(1000000, seconds=0.5)
    with pytest.raises(tavocore.DataLost) as raised:
        for _ in stream:
            pass
    assert abs(raised.value.scans - dropped_scans(ksim)) <= raised.value.tolerance
    assert raised.value.data is None and stream.closed


@pytest.mark.parametrize("edge", [0, 1])
def test_a_held_transfer_is_caught_up_with_a_deep_buffer(board, ksim, edge):
    ksim.SetCountingSource(0, 1)
    ksim.SetEdgeInterrupt(0, edge)
    ksim.StallTransfer(0, 200, 100)
    codes = assert_every_scan_or_the_loss_told(ksim, lambda: board.acquire(1000000, 1))
    if codes is not None:
        assert len(codes) == 1000000


def test_a_failed_transfer_raises_and_ends_the_stream_clean(board, ksim):
    ksim.SetCountingSource(0, 1)
    ksim.fail("PlxPci_DmaTransferBlock", ApiFailed, 50)
    with pytest.raises(tavocore.TavoError) as raised:
        board.acquire(100000, 2)
    assert (raised.value.status, raised.value.call) == (ApiFailed, "Tavo_DMA_FROM_Buffer")
    assert np.array_equal(counts_of(raised.value.data), np.arange(49 * 1024))
    assert_left_clean(board, ksim)
    assert len(board.acquire(100000, 0.1)) == 10000  # the board streams again


def test_no_interrupt_raises_a_time_out(board, ksim):
    ksim.SetNeverInterrupt(0, 1)
    with pytest.raises(tavocore.TavoError) as raised:
        board.acquire(100000, 1)
    assert raised.value.status == ApiWaitTimeout and len(raised.value.data) == 0
    assert_left_clean(board, ksim)


def test_a_failed_set_up_undoes_what_it_did(board, ksim):
    ksim.fail("PlxPci_DmaChannelOpen", ApiFailed, 1)
    with pytest.raises(tavocore.TavoError) as raised:
        board.stream(100000)
    assert raised.value.call == "Tavo_Open_DMA_Channel"
    assert_left_clean(board, ksim, closes=0)
    with pytest.raises(ValueError):
        board.stream(1023)


def test_a_board_clock_off_its_nominal_rate_is_measured(board, ksim):
    if not ksim.has("SetRateClock"):
        pytest.skip("this simulated board has no rate clock setting")
    ksim.SetRateClock(0, RATE_CLOCK_HZ + RATE_CLOCK_HZ // 1000)  # +1000 ppm
    ksim.SetCountingSource(0, 1)
    codes = board.acquire(100000, 2)
    assert np.array_equal(counts_of(codes), np.arange(200000))
    loss = board.last_loss
    assert not loss.lost
    assert abs(loss.rate_measured - 100100) <= loss.rate_tolerance + 1

