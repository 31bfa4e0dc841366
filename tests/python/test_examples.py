"""The examples in examples/python, run as a user runs them."""
import os
import subprocess
import sys

import numpy as np

from tavocore import datafiles

from conftest import counts_of

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python")


def example(name, *args, cwd, preset=None):
    env = dict(os.environ)
    env.pop("KORVANE_SIM_PRESET", None)
    if preset:
        env["KORVANE_SIM_PRESET"] = preset
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=120, env=env)


def test_list_and_average(tmp_path):
    done = example("list_boards.py", cwd=tmp_path, preset="two-boards")
    assert done.returncode == 0 and done.stdout.count("board ") == 2, done.stdout + done.stderr
    done = example("read_average.py", 1, 0, 100, cwd=tmp_path)
    assert done.returncode == 0 and "channel 0: average code 0x80" in done.stdout, done.stdout + done.stderr
    done = example("read_average.py", 3, cwd=tmp_path)
    assert done.returncode != 0 and "ApiInvalidDeviceInfo" in done.stderr


def test_stream_to_file_writes_a_data_file_and_plot_run_reads_it(tmp_path):
    done = example("stream_to_file.py", "TavoData0000.txt", 0.5, 100000, cwd=tmp_path, preset="counting")
    assert done.returncode == 0, done.stdout + done.stderr
    run = datafiles.open(tmp_path)
    assert np.array_equal(counts_of(run.codes()), np.arange(50000))
    done = example("plot_run.py", tmp_path, "--out", tmp_path / "run.png", cwd=tmp_path)
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        assert done.returncode != 0 and "needs matplotlib" in done.stderr
    else:
        assert done.returncode == 0 and (tmp_path / "run.png").exists(), done.stderr
