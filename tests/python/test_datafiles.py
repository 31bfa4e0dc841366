"""tavocore.datafiles against the data files of the real entry C (run once,
with the counting source), against damaged copies of them beside tavodata's
verdict, and with a run record written here."""
import json
import os
import re
import shutil
import subprocess

import numpy as np
import pytest

from tavocore import datafiles
from tavocore import registers as regs

from conftest import counts_of

RATE = 100000
PAGE = 4096


@pytest.fixture(scope="module")
def entry_c_dir(tmp_path_factory):
    """The files of one run of entry C at 100,000 scans/s for 1 s, saved."""
    work = tmp_path_factory.mktemp("entry_c")
    done = subprocess.run([os.environ["ENTRY_C_RUN"], str(RATE), "1"], cwd=work, capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, KORVANE_SIM_PANEL="off"))
    assert done.returncode == 0, done.stdout + done.stderr
    return work


@pytest.fixture
def run_copy(entry_c_dir, tmp_path):
    """A copy of the run's files alone (the record, should entry C write one, stays behind)."""
    for name in os.listdir(entry_c_dir):
        if datafiles.data_file_number(name) >= 0:
            shutil.copy(entry_c_dir / name, tmp_path / name)
    return tmp_path


def file_words(directory):
    names = sorted(n for n in os.listdir(directory) if datafiles.data_file_number(n) >= 0)
    return np.concatenate([np.fromfile(directory / n, dtype="<u4") for n in names])


def tavodata_check(directory):
    """tavodata check --counting: exit status and its counts."""
    done = subprocess.run([os.environ["TAVODATA"], "check", "--counting", str(directory)], capture_output=True,
                          text=True, timeout=60)
    counting = re.search(r"counting: (\d+) gap\(s\), (\d+) scans? missing; (\d+) repeat\(s\), (\d+) scans? repeated",
                         done.stdout)
    return done.returncode, tuple(int(x) for x in counting.groups()) if counting else None


def test_the_codes_of_entry_c_files_are_the_files_codes(entry_c_dir):
    run = datafiles.open(entry_c_dir)
    words = file_words(entry_c_dir)
    assert len(words) > 0 and run.scans == len(words) // 4
    assert isinstance(run.words, np.memmap) and run.words.shape == (run.scans, 4)
    assert np.array_equal(run.words.reshape(-1), words)
    codes = run.codes()
    assert codes.dtype == np.uint16 and np.array_equal(codes.reshape(-1), words & 0xFFF)
    assert np.array_equal(counts_of(codes), np.arange(run.scans))
    assert np.allclose(run.volts(), (codes.astype(float) - 2048) * 10 / 2048)
    result = run.check(counting=True)
    assert result.whole, result.report()
    assert tavodata_check(entry_c_dir) == (0, (0, 0, 0, 0))


def damage_framing(directory):
    path = directory / "TavoData0000.txt"
    words = np.fromfile(path, dtype="<u4")
    words[4 * 1000] &= ~regs.FIRST_CHAN  # scan 1000 loses its marker
    words[4 * 2000 + 2] |= regs.FIRST_CHAN  # a marker on channel 2 of scan 2000
    words.tofile(path)


def damage_gap(directory):
    path = directory / "TavoData0000.txt"
    words = np.fromfile(path, dtype="<u4")
    np.concatenate([words[:4 * 5000], words[4 * 5003:4 * 7000], words[4 * 6990:]]).tofile(path)


@pytest.mark.parametrize("damage, framing, counting", [
    (damage_framing, 2, (0, 0, 0, 0)),
    (damage_gap, 0, (1, 3, 1, 10)),
])
def test_damage_gets_tavodatas_verdict(run_copy, damage, framing, counting):
    damage(run_copy)
    result = datafiles.open(run_copy).check(counting=True)
    assert not result.whole
    assert result.framing_faults == framing
    assert (result.gaps, result.missing, result.repeats, result.repeated) == counting
    assert tavodata_check(run_copy) == (1, counting)
    assert datafiles.open(run_copy).check(counting=False).whole == (framing == 0)


@pytest.mark.parametrize("cut", [16 * PAGE, 16 * PAGE + 8])
def test_a_run_over_two_files_reads_as_one_stream(run_copy, cut):
    first = run_copy / "TavoData0000.txt"
    words = np.fromfile(first, dtype="<u4")
    data = first.read_bytes()
    first.write_bytes(data[:cut])
    (run_copy / "TavoData0001.txt").write_bytes(data[cut:])
    run = datafiles.open(run_copy)
    assert [f.name for f in run.files] == ["TavoData0000.txt", "TavoData0001.txt"]
    assert np.array_equal(run.codes().reshape(-1), words & 0xFFF)
    assert run.check(counting=True).whole
    if cut % PAGE == 0:
        assert np.array_equal(run.words.reshape(-1), words)  # mapped back to back
    else:
        with pytest.raises(datafiles.RunError):
            run.words  # a scan split between the files: no single mapping
    # The files given one by one, in any order, are the same run.
    again = datafiles.open([run_copy / "TavoData0001.txt", run_copy / "TavoData0000.txt"])
    assert again.scans == run.scans


def test_the_run_record_gives_rate_and_range(run_copy):
    assert datafiles.open(run_copy).rate is None
    record = {"rate_set": 100000, "divisor": 240, "rate_measured": 100012.5, "rate_measured_tolerance": 3.2,
              "channels": 4, "range_volts": 5, "files": 1, "loss": None}
    (run_copy / datafiles.RECORD_NAME).write_text(json.dumps(record))
    run = datafiles.open(run_copy)
    assert run.rate == 100012.5
    assert run.volts()[0, 0] == -5.0  # code 0 at the recorded +-5 V
    record["rate_measured"] = None
    (run_copy / datafiles.RECORD_NAME).write_text(json.dumps(record))
    assert datafiles.open(run_copy).rate == 100000


def test_runs_that_cannot_be_read(tmp_path):
    with pytest.raises(datafiles.RunError, match="no data files"):
        datafiles.open(tmp_path)
    (tmp_path / "TavoData0000.txt").write_bytes(b"")
    (tmp_path / "TavoData0002.txt").write_bytes(b"")
    with pytest.raises(datafiles.RunError, match="TavoData0001.txt: missing"):
        datafiles.open(tmp_path)
    with pytest.raises(datafiles.RunError, match="no such file"):
        datafiles.open(tmp_path / "TavoData0009.txt")
    (tmp_path / "TavoData0002.txt").unlink()
    empty = datafiles.open(tmp_path)
    assert empty.scans == 0 and empty.codes().shape == (0, 4) and empty.check().whole


def test_any_data_gets_tavodatas_counts(tmp_path):
    """Data that is not the counting source, with scans out of frame: every
    count of the check is tavodata's."""
    rng = np.random.default_rng(7)
    words = rng.integers(0, 0x1000, size=(50000, 4)).astype("<u4")
    words[:, 0] |= regs.FIRST_CHAN
    words[1000:1010, 0] &= np.uint32(~regs.FIRST_CHAN & 0xFFFFFFFF)
    words[4000, 2] |= regs.FIRST_CHAN
    words.tofile(tmp_path / "TavoData0000.txt")
    result = datafiles.open(tmp_path).check(counting=True)
    done = subprocess.run([os.environ["TAVODATA"], "check", "--counting", str(tmp_path)], capture_output=True,
                          text=True, timeout=60)
    framing = re.search(r"framing: (\d+) fault\(s\), (\d+) scans out of frame", done.stdout).groups()
    counting = re.search(r"counting: (\d+) gap\(s\), (\d+) scans? missing; (\d+) repeat\(s\), (\d+) scans? repeated",
                         done.stdout).groups()
    assert (result.framing_faults, result.out_of_frame) == tuple(map(int, framing)) == (2, 11)
    assert (result.gaps, result.missing, result.repeats, result.repeated) == tuple(map(int, counting))
    assert done.returncode == 1 and not result.whole
