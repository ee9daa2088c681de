"""The package against hostile input: every case below raises one Python
exception with a message naming what is wrong, and none of them takes
memory or time before it is refused (the variants of a sweep are counted
from the lengths of their lists before any is made)."""

import pathlib

import pytest

import hcrkin

from conftest import EXAMPLE, SOURCE

CALIBRATION = SOURCE / "examples" / "calibration" / "vgo_calibration.json"

# range() objects have a length without holding their values: a sweep of
# 10^12 variants that would build them all first would run out of memory.
HUGE = {"stream.pressure.value": range(10**6), "block_parameters.0": range(10**6)}


@pytest.mark.parametrize(
    "changes, kwargs, error, message",
    [
        (HUGE, {}, ValueError, r"1000000000000 variants, more than the 10000000"),
        (HUGE, {"what": "block"}, ValueError, r"more than the 10000000"),
        ([{}] * 10000001, {}, ValueError, r"10000001 variants"),
        ({"reactions[2].multiplier": [0.1], ("reactions", 2, "multiplier"): [0.2]}, {},
         ValueError, r"changed twice"),
        ({"bed.stages": [1, 2]}, {"stages": 3}, ValueError, r"stages and a varied bed.stages"),
        ({"stream.pressure.value": ["\x1b[31m"]}, {}, ValueError, r"got '\\x1b\[31m'"),
    ],
    ids=["grid-of-1e12", "block-grid-of-1e12", "list-too-long", "same-field-twice",
         "stages-and-stage-axis", "escape-sequence-value"],
)
def test_sweep_refuses(changes, kwargs, error, message):
    case = hcrkin.Case.load(CALIBRATION)
    with pytest.raises(error, match=message):
        hcrkin.sweep(case, changes, **kwargs)


def test_a_stage_axis_alone_solves_at_each_stage_count():
    rows = hcrkin.sweep(hcrkin.Case.load(CALIBRATION), {"bed.stages": [1, 2]})
    assert rows["converged"].tolist() == [True, True]
    # One stage and two give different beds, hence different outlets.
    assert rows["heavy_conversion"][0] != rows["heavy_conversion"][1]


@pytest.mark.parametrize("path", ["a\0.so", str(SOURCE / "build" / "libhcrkin.so") + "\0x"])
def test_a_plugin_path_with_a_nul_is_refused_not_cut(path):
    with pytest.raises(ValueError, match="NUL"):
        hcrkin.Plugin(path)


@pytest.mark.parametrize(
    "row, message",
    [
        ("T1,0.07,1e-300", r"weighted residual above 1e100"),
        ("T1,1e300,1", r"weighted residual above 1e100"),
        ("T1,0x1p-3,0.002", r'expected a number, got "0x1p-3"'),
        ("T1,inf,0.002", r'expected a number, got "inf"'),
        ("T\x1b[31m,0.07,0.002", r"expected a run name"),
    ],
    ids=["tiny-sd", "huge-value", "hexadecimal", "infinite", "escape-in-name"],
)
def test_fit_refuses_data(tmp_path, row, message):
    data = tmp_path / "runs.csv"
    data.write_bytes(("run,heavy_conversion,heavy_conversion_sd\n" + row + "\n")
                     .encode("latin-1"))
    with pytest.raises(ValueError, match=message):
        hcrkin.Case.load(CALIBRATION).fit(data, stages=2)


def test_a_case_path_with_a_nul_is_refused():
    with pytest.raises((ValueError, hcrkin.CaseError), match="NUL"):
        hcrkin.Case.load(pathlib.Path(str(EXAMPLE) + "\0.json"))
