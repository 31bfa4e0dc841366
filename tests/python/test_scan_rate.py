"""The loss rule on runs simulated here, with no clock but the test's: a
board whose clock is off its nominal rate, a reader that keeps up, one held
off past a buffer of two blocks, and one that never reads the flag clear."""
import math

import pytest

from tavocore.scan_rate import ScanAccount

B = 1024          # scans in a block
BRACKET = 2e-6    # host seconds between early and late of a reading


def simulate(true_rate, seconds, nominal=1000000, depth=2 * B, stall=None, keep_up=True):
    """A reader of blocks against a board making `true_rate` scans a second
    into a buffer of `depth` scans. `stall`: (from, to) host seconds when the
    reader is held off. Returns the account's verdict and the scans lost."""
    account = ScanAccount(nominal, B)
    account.start(0.0, BRACKET)
    made = lambda t: math.floor(true_rate * t)
    taken = lost = 0
    t = 0.0
    step = B / true_rate / 4
    while t < seconds:
        t += step
        if stall and stall[0] <= t < stall[1]:
            continue
        # What the board made since the last look, up to its depth.
        left = made(t) - taken - lost
        if left > depth:
            lost += left - depth
            left = depth
        if left >= B:
            while left >= B:
                account.transferred(B)
                taken += B
                left -= B
                if keep_up:
                    break
            if keep_up:
                continue
        if keep_up:
            account.below_threshold(t, t + BRACKET)
    account.stop(t, t + BRACKET)
    left = made(t) - taken - lost
    if left > depth:
        lost += left - depth
        left = depth
    while left >= B:  # the drain
        account.transferred(B)
        taken += B
        left -= B
    account.left(left, left)
    return account.result(), lost


@pytest.mark.parametrize("ppm", [-1000, 0, 1000])
def test_a_clock_off_its_nominal_rate_is_measured_and_no_loss_is_made_up(ppm):
    true_rate = 1000000 * (1 + ppm * 1e-6)
    loss, lost = simulate(true_rate, 2.0)
    assert lost == 0 and not loss.lost
    assert loss.rate_measured is not None
    assert abs(loss.rate_measured - true_rate) <= loss.rate_tolerance
    assert loss.rate_tolerance < 50
    assert loss.low <= 0 <= loss.high


def test_a_reader_held_off_past_the_buffer_reports_the_loss():
    true_rate = 1001000.0  # +1000 ppm: the nominal rule would be 2,000 scans off over two seconds
    loss, lost = simulate(true_rate, 2.0, stall=(0.7, 0.85))
    assert lost > 100000
    assert loss.lost and abs(loss.scans - lost) <= loss.tolerance
    assert loss.tolerance < 2 * B
    assert loss.rate_measured is not None
    assert loss.seconds == [1]


def test_a_reader_that_never_reads_the_flag_clear_falls_back_to_the_nominal_rate():
    loss, lost = simulate(1000000.0, 1.0, keep_up=False, depth=64 * B)
    assert loss.rate_measured is None
    assert not loss.lost and lost == 0
    # The nominal rule's allowance: 100 ppm of a second, both ways.
    assert 100 <= loss.high <= 2 * B + 200
