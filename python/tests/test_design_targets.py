"""Design targets from Python: Case.solve_bed, Case.sensitivity and the bed
sweeps hold the case's own specifications and the ``specifications`` asked
for, with the very numbers hcrhost run and hcrhost sweep give for the same
targets (every comparison of a number here is exact), and refuse what
hcrhost refuses."""

import json
import subprocess

import pytest

import hcrkin

from conftest import HCRHOST, SOURCE

REACTOR = SOURCE / "examples" / "vgo_reactor.json"
TARGET = [("heavy_conversion", 0.7, "bed.temperature")]
STAGES = 4


def hcrhost(*args) -> subprocess.CompletedProcess:
    return subprocess.run([str(HCRHOST), *map(str, args)], capture_output=True, text=True)


@pytest.fixture(scope="module")
def reactor():
    return hcrkin.Case.load(REACTOR)


@pytest.fixture(scope="module")
def specified_run():
    out = hcrhost("run", REACTOR, "--stages", STAGES, "--json", "--no-svg",
                  "--spec", "heavy_conversion=0.7", "--free", "bed.temperature")
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)["bed"]


def test_specified_solve_is_runs(reactor, specified_run):
    bed = reactor.solve_bed(stages=STAGES, specifications=TARGET, check=True)
    assert bed.specifications == specified_run["specifications"]
    assert bed.temperature == specified_run["specifications"][0]["value"]
    assert bed.heavy_conversion == specified_run["outlet"]["heavy_conversion"]
    assert bed.sulfur_removal == specified_run["outlet"]["sulfur_removal"]
    assert bed.wabt == specified_run["wabt"]["value"]
    # A plain solve holds nothing.
    assert reactor.solve_bed(stages=STAGES).specifications == []


def test_a_cases_own_quench_target_is_solved(tmp_path):
    data = json.loads(REACTOR.read_text())
    quench = data["bed"]["quench"][0]
    del quench["flow"]
    quench["inlet_temperature_target"] = {"value": 370.0, "unit": "C"}
    path = tmp_path / "quenched.json"
    path.write_text(json.dumps(data))
    bed = hcrkin.Case.load(path).solve_bed(stages=STAGES, check=True)
    run = hcrhost("run", path, "--stages", STAGES, "--json", "--no-svg")
    assert run.returncode == 0, run.stderr
    assert bed.specifications == json.loads(run.stdout)["bed"]["specifications"]
    assert bed.beds["inlet_temperature"].iloc[1] == 370.0 + 273.15


def test_sweep_rows_are_hcrhost_sweeps(reactor, tmp_path):
    table = hcrkin.sweep(reactor, {"stream.pressure.value": [150.0, 160.0]}, stages=STAGES,
                         specifications=TARGET, threads=2)
    out = hcrhost("sweep", REACTOR, "--stages", STAGES, "--jsonl", "--quiet",
                  "--vary", "stream.pressure.value=150,160",
                  "--spec", "heavy_conversion=0.7", "--free", "bed.temperature")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    columns = json.loads(lines[0])["columns"]
    assert list(table.columns) == columns
    assert table.attrs["units"]["solved:bed.temperature"] == "K"
    for k, line in enumerate(lines[1:]):
        row = json.loads(line)
        for column in columns:
            if isinstance(row[column], float):
                assert table[column].iloc[k] == row[column], column


def test_sensitivities_of_the_specified_bed(reactor):
    s = reactor.sensitivity(["reactions[3].multiplier"], stages=STAGES, specifications=TARGET)
    assert s.bed.specifications[0]["free"] == "bed.temperature"
    # The held quantity does not move.
    assert abs(s.derivatives.loc["heavy_conversion"].iloc[0]) < 1e-9
    # The default parameters leave the freed input out.
    default = reactor.sensitivity(stages=STAGES, specifications=TARGET)
    assert "bed.temperature" not in list(default.parameters)


@pytest.mark.parametrize("call, words", [
    (lambda c: c.solve_bed(specifications=[("heavy_conversion", 0.7)]), ["(quantity, target, free)"]),
    (lambda c: c.solve_bed(specifications="heavy_conversion"), ["(quantity, target, free)"]),
    (lambda c: c.solve_bed(specifications=[("heavy_conversion", float("nan"), "bed.temperature")]),
     ["finite number"]),
    (lambda c: c.solve_bed(specifications=[("conversion", 0.7, "bed.temperature")]),
     ["unknown quantity"]),
    (lambda c: c.solve_bed(stages=2, specifications=[("sulfur_wt_pct", 1.0,
                                                      "reactions[1].multiplier")]),
     ["structurally singular", "reactions[1].multiplier", "sulfur_wt_pct"]),
    (lambda c: c.solve_bed(specifications=TARGET * 2), ["two specifications free the same input"]),
    (lambda c: c.sensitivity(["bed.temperature"], stages=2, specifications=TARGET),
     ["bed.temperature", "freed by the design specification"]),
    (lambda c: hcrkin.sweep(c, {"bed.temperature.value": [370.0]}, specifications=TARGET),
     ["bed.temperature.value", "is varied and freed", "heavy_conversion"]),
    (lambda c: hcrkin.sweep(c, {"stream.pressure.value": [150.0]}, what="block",
                            specifications=TARGET), ["only a bed sweep"]),
])
def test_refusals_name_what_is_wrong(reactor, call, words):
    with pytest.raises(ValueError) as raised:
        call(reactor)
    for w in words:
        assert w in str(raised.value)


def test_sweep_figures_are_the_beds(reactor):
    """A bed sweep's figure columns are the solved bed's own figures and
    yields (the same C++, read here through BedResult), with units."""
    table = hcrkin.sweep(reactor, {"stream.pressure.value": [150.0]}, stages=STAGES, threads=1)
    bed = reactor.with_changes({"stream.pressure.value": 150.0}).solve_bed(stages=STAGES)
    units = table.attrs["units"]
    for b, figures in enumerate(bed.beds.to_dict("records")):
        for key in ("inlet_temperature", "outlet_temperature", "temperature_rise", "wabt"):
            assert table[f"beds[{b}].{key}"].iloc[0] == figures[key]
            assert units[f"beds[{b}].{key}"] == bed.beds.attrs["units"][key]
    assert table["wabt"].iloc[0] == bed.wabt and units["wabt"] == "K"
    for cut, wt_pct in bed.yields["wt_pct"].items():
        assert table[f"yield:{cut}"].iloc[0] == wt_pct
        assert units[f"yield:{cut}"] == bed.yields.attrs["units"]["wt_pct"]


def test_each_beds_yields_are_runs(reactor):
    """BedResult.bed_yields holds run's bed.beds[b].yields, the last bed's
    the reactor's."""
    out = hcrhost("run", REACTOR, "--stages", STAGES, "--json", "--no-svg")
    assert out.returncode == 0, out.stderr
    beds = json.loads(out.stdout)["bed"]["beds"]
    bed = reactor.solve_bed(stages=STAGES)
    assert len(bed.bed_yields) == len(beds)
    for b, want in enumerate(beds, 1):
        for cut in want["yields"]["cuts"]:
            assert bed.bed_yields.loc[b, cut["name"]] == cut["wt_pct"]
        assert bed.bed_yields.loc[b, "hydrogen_consumed"] == \
            want["yields"]["hydrogen_consumed"]["wt_pct"]
    assert bed.bed_yields.iloc[-1].drop("hydrogen_consumed").tolist() == \
        bed.yields["wt_pct"].tolist()
    assert bed.bed_yields.attrs["units"]["naphtha"] == bed.yields.attrs["units"]["wt_pct"]
