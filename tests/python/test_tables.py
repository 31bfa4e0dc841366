"""The package's tables against the C headers: the status values against
include/tavocore.h, and every register offset and field (shift, length,
mask) against include/tavocore_regs.h, compiled and printed by a C program."""
import os
import re
import shutil
import subprocess

import pytest

from tavocore import registers as regs
from tavocore._library import EXPORT_NAMES
from tavocore.status import STATUS

INCLUDE = os.environ.get("TAVOCORE_INCLUDE") or os.path.join(os.path.dirname(__file__), "..", "..", "include")


def header(name):
    with open(os.path.join(INCLUDE, name)) as f:
        return f.read()


def test_status_values_are_the_headers():
    enum = re.search(r"enum TavoStatus \{(.*?)\};", header("tavocore.h"), re.S).group(1)
    declared = {name: int(value) for name, value in re.findall(r"(\w+)\s*=\s*(\d+)", enum)}
    assert declared == STATUS


def test_the_21_exports_are_the_headers():
    declared = re.findall(r"TAVO_CALL (Tavo_\w+)\(", header("tavocore.h"))
    assert len(declared) == 21
    assert list(EXPORT_NAMES) == declared


def test_register_and_field_names_are_the_headers():
    text = header("tavocore_regs.h")
    enum = re.search(r"enum TavoRegister \{(.*?)\};", text, re.S).group(1)
    assert dict((n, int(v, 16)) for n, v in re.findall(r"(\w+)\s*=\s*(0x[0-9A-Fa-f]+)", enum)) == regs.REGISTERS
    fields = set(re.findall(r"^TAVO_(?:FIELD|FLAG)_DECLARE\((\w+),", text, re.M))
    assert fields == set(regs.FIELDS)


@pytest.fixture(scope="module")
def c_values(tmp_path_factory):
    """name -> value of every constant the package holds, as the header
    gives it to a C program."""
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        pytest.skip("no C compiler")
    lines = ['#include <stdio.h>', '#include "tavocore_regs.h"', "int main(void) {"]
    for name in regs.REGISTERS:
        lines.append('printf("%s %%u\\n", (unsigned)%s);' % (name, name))
    for name in regs.FIELDS:
        for part in ("SHIFT", "LENGTH", "MASK"):
            lines.append('printf("%s_%s %%u\\n", (unsigned)%s_%s);' % (name, part, name, part))
    for name in ("BCR_INIT_DONE", "TAVO_RATE_CLOCK_HZ", "SCAN_SIZE_GROUP", "INT_SOURCE_THRESHOLD",
                 "INPUT_MODE_SELFTEST_REF", "INPUT_MODE_LOOPBACK_CH0", "INPUT_RANGE_10V"):
        lines.append('printf("%s %%u\\n", (unsigned)%s);' % (name, name))
    lines.append("return 0; }")
    work = tmp_path_factory.mktemp("regs")
    source, program = work / "regs.c", work / "regs"
    source.write_text("\n".join(lines))
    subprocess.run([compiler, "-I", INCLUDE, "-o", str(program), str(source)], check=True)
    out = subprocess.run([str(program)], check=True, capture_output=True, text=True).stdout
    return {name: int(value) for name, value in (line.split() for line in out.splitlines())}


def test_every_offset_shift_length_and_mask_is_the_headers(c_values):
    for name, offset in regs.REGISTERS.items():
        assert c_values[name] == offset, name
    for name in regs.FIELDS:
        assert (c_values[name + "_SHIFT"], c_values[name + "_LENGTH"], c_values[name + "_MASK"]) == \
            (regs.shift(name), regs.length(name), regs.mask(name)), name
    for name in ("BCR_INIT_DONE", "TAVO_RATE_CLOCK_HZ", "SCAN_SIZE_GROUP", "INT_SOURCE_THRESHOLD",
                 "INPUT_MODE_SELFTEST_REF", "INPUT_MODE_LOOPBACK_CH0", "INPUT_RANGE_10V"):
        assert c_values[name] == getattr(regs, name), name


def test_field_helpers():
    assert regs.field_get("RATE_DIV", 0x10018) == 0x18
    assert regs.field_prep("INT_B", 1) == 0x10
    assert regs.field_prep("CHAN_SEL", 0x3F) == regs.mask("CHAN_SEL")  # kept within the field
    assert regs.RATE_DISABLE == 0x10000
    with pytest.raises(KeyError):
        regs.field_get("NO_SUCH_FIELD", 0)
