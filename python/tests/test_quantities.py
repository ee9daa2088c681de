"""One name per outlet quantity: every report of a solved bed, hcrhost's and
the package's, names each quantity by the key of the bed's table of outlet
quantities (C++'s, bound as hcrkin.results.OUTLET_QUANTITIES) and lists them
in its order: hcrhost run's JSON and profile CSV, hcrhost sensitivity's
rows, hcrhost sweep's columns, hcrhost fit's residuals, and the package's
bed results, sensitivities and sweeps. The names are read from the outputs
and compared with the table."""

import csv
import json
import subprocess

import pytest

import hcrkin
from hcrkin.results import OUTLET_QUANTITIES

from conftest import EXAMPLE, HCRHOST, SOURCE

KEYS = [q.key for q in OUTLET_QUANTITIES]
# V(19..25), the liquid's own quantities, then the bed's.
LIQUID = [q.key for q in OUTLET_QUANTITIES if q.head.startswith("V(")]
BED = KEYS[len(LIQUID):]
DIFFERENTIATED = [q.key for q in OUTLET_QUANTITIES if q.differentiated]
UNITS = {q.key: q.unit for q in OUTLET_QUANTITIES}


def hcrhost(tmp_path, *args, exits=(0,)):
    out = subprocess.run([str(HCRHOST), *map(str, args)], cwd=tmp_path, capture_output=True,
                         text=True)
    assert out.returncode in exits, out.stderr
    return out.stdout


def in_order(names, keys):
    """The names among `names` that are keys, in their order there."""
    return [n for n in names if n in keys]


def test_the_table_has_one_name_per_quantity():
    names = KEYS + [former for q in OUTLET_QUANTITIES for former in q.former]
    assert len(set(names)) == len(names)
    assert LIQUID == KEYS[: len(LIQUID)] and LIQUID
    # The differentiated ones lead: the sensitivities' rows.
    assert DIFFERENTIATED == KEYS[: len(DIFFERENTIATED)]


def test_hcrhost_run_names_them_by_the_table(hcrhost_run, tmp_path):
    bed = hcrhost_run["bed"]
    assert sorted(bed["inlet"]) == sorted(LIQUID)
    assert sorted(bed["outlet"]["liquid"]) == sorted(LIQUID)
    assert set(BED) <= set(bed["outlet"])
    for key in BED:
        value = bed["outlet"][key]
        if isinstance(value, dict):
            assert value["unit"] == UNITS[key], key
    for point in bed["profile"]:
        assert sorted(point["liquid"]) == sorted(LIQUID)
    assert sorted(hcrhost_run["block"]["stream"]) == sorted(LIQUID)
    hcrhost(tmp_path, "run", EXAMPLE, "--no-svg", "--stages", 5, "--profile-csv", "bed.csv")
    with open(tmp_path / "bed.csv") as f:
        header = next(csv.reader(f))
    assert in_order(header, KEYS) == LIQUID + ["heavy_conversion"]


def test_hcrhost_sensitivity_names_its_rows_by_the_table(tmp_path):
    d = json.loads(hcrhost(tmp_path, "sensitivity", EXAMPLE, "--stages", 5, "--json"))
    assert [q["name"] for q in d["quantities"]] == DIFFERENTIATED
    assert [q["unit"] for q in d["quantities"]] == [UNITS[k] for k in DIFFERENTIATED]


def test_hcrhost_sweep_heads_its_columns_by_the_table(tmp_path):
    out = hcrhost(tmp_path, "sweep", EXAMPLE, "--vary", "stream.pressure.value=150",
                  "--stages", 5, "--jsonl", "--quiet")
    header, row = (json.loads(line) for line in out.splitlines()[:2])
    assert in_order(header["columns"], KEYS) == KEYS
    assert in_order(list(row), KEYS) == KEYS


def test_hcrhost_fit_names_its_residuals_by_the_table(tmp_path):
    # The example's data keep a column's former name: the residuals name
    # its quantity by the key. One iteration (exit 1, not converged) is
    # enough for the names.
    runs = SOURCE / "examples" / "vgo_test_runs.csv"
    d = json.loads(hcrhost(tmp_path, "fit", SOURCE / "examples" / "calibration" /
                           "vgo_calibration.json", runs, "--stages", 3, "--max-iterations", 1,
                           "--json", exits=(0, 1)))
    with open(runs) as f:
        header = next(csv.reader(line for line in f if not line.startswith("#")))
    key_of = {name: q.key for q in OUTLET_QUANTITIES for name in (q.key, *q.former)}
    measured = {key_of[c] for c in header if c in key_of}
    assert {r["quantity"] for r in d["residuals"]} == measured
    assert measured <= set(DIFFERENTIATED)


@pytest.fixture(scope="module")
def case():
    return hcrkin.Case.load(EXAMPLE)


def test_the_package_names_them_by_the_table(case):
    bed = case.solve_bed(stages=5)
    assert list(bed.outlet.index) == LIQUID and list(bed.inlet.index) == LIQUID
    assert in_order(list(bed.profile.columns), KEYS) == LIQUID + ["heavy_conversion"]
    for key in BED:
        assert isinstance(getattr(bed, key), float), key
    assert {k: bed.units[k] for k in LIQUID} == {k: UNITS[k] for k in LIQUID}
    s = case.sensitivity(["bed.temperature"], stages=5)
    assert list(s.values.index) == DIFFERENTIATED
    assert list(s.derivatives.index) == DIFFERENTIATED
    assert list(s.quantities.index) == DIFFERENTIATED
    assert list(s.quantities["unit"]) == [UNITS[k] for k in DIFFERENTIATED]
    rows = hcrkin.sweep(case, {"stream.pressure.value": [150.0]}, stages=5, threads=1)
    assert in_order(list(rows.columns), KEYS) == KEYS
