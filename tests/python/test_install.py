"""The package as users get it: from the install tree of cmake --install
(found there by Debian's python3 through PYTHONPATH, loading tavocore from
the tree), and built and installed by pip offline with Debian's setuptools."""
import os
import shutil
import subprocess

import pytest

WORK = os.environ.get("WORK")
PYTHON = "/usr/bin/python3"

# Lists the board, is refused board 7, and streams from the install tree.
PROBE = r"""
import tavocore, tavocore._library as library
print(tavocore.__file__)
print(library.library()._name)
print(tavocore.find_boards())
try:
    tavocore.Board(7)
except tavocore.TavoError as error:
    print("refused:", error.name)
with tavocore.Board(1) as board:
    codes = board.acquire(100000, 0.1)
    print("scans:", len(codes), int(codes[-1, 0]))
"""


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("TAVOCORE_LIBRARY", "PYTHONPATH", "KORVANE_SIM_PRESET", "LD_LIBRARY_PATH")}
    env.update(KORVANE_SIM_PANEL="off", **extra)
    return env


@pytest.fixture(scope="module")
def work():
    if not WORK:
        pytest.skip("WORK and BUILD_DIR come from CTest")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    return WORK


def test_the_install_tree_imports_and_finds_its_library(work):
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", os.environ["BUILD_DIR"], "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    packages = os.path.join(prefix, "lib", "python3", "dist-packages")
    assert os.path.exists(os.path.join(packages, "tavocore", "_install.py"))
    done = subprocess.run([PYTHON, "-c", PROBE], cwd=work, capture_output=True, text=True, timeout=120,
                          env=clean_env(PYTHONPATH=packages, KORVANE_SIM_PRESET="counting"))
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith(packages)
    assert lines[1].startswith(os.path.join(prefix, "lib"))
    assert "BoardInfo(number=1, bus=1, slot=4" in lines[2] and lines[2].count("BoardInfo") == 1
    assert lines[3] == "refused: ApiInvalidDeviceInfo"
    assert lines[4] == "scans: 10000 %d" % (9999 & 0xFFF)


def test_pip_installs_the_package_offline(work):
    source = os.path.join(work, "source")
    shutil.copytree(os.environ["PYTHON_SOURCE"], source, ignore=shutil.ignore_patterns("build", "*.egg-info",
                                                                                     "__pycache__"))
    target = os.path.join(work, "pip")
    done = subprocess.run([PYTHON, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--no-deps",
                           "--target", target, source], capture_output=True, text=True, timeout=300,
                          env=clean_env(PIP_DISABLE_PIP_VERSION_CHECK="1"))
    assert done.returncode == 0, done.stdout + done.stderr
    lib = os.path.join(work, "prefix", "lib")
    library = next(os.path.join(lib, name) for name in ("libtavocore.so.1", "libtavocore.so")
                   if os.path.exists(os.path.join(lib, name)))
    done = subprocess.run([PYTHON, "-c", PROBE], cwd=work, capture_output=True, text=True, timeout=120,
                          env=clean_env(PYTHONPATH=target, TAVOCORE_LIBRARY=library,
                                        KORVANE_SIM_PRESET="counting"))
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[0].startswith(target)
