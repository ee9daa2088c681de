"""A reactor of several beds in Python: its beds, WABT, the profile's
temperature, pressure and bed and the yields by cut are the very numbers
``hcrhost run --json`` reports for the same case (exact ==, no tolerance),
since both front ends call the same C++ (bed::solve_bed, bed::reactor_yields)."""

import json
import subprocess

import numpy as np
import pytest

import hcrkin
from conftest import EXAMPLE, HCRHOST, SOURCE

REACTOR = SOURCE / "examples" / "vgo_reactor.json"


def run_json(case, where):
    out = subprocess.run([str(HCRHOST), "run", str(case), "--json", "--no-svg"], cwd=where,
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


@pytest.fixture(scope="module")
def reactor(tmp_path_factory):
    """(hcrhost run's JSON, Python's BedResult) of the reactor example."""
    cli = run_json(REACTOR, tmp_path_factory.mktemp("reactor"))
    return cli, hcrkin.Case.load(REACTOR).solve_bed(check=True)


def test_beds_and_wabt_equal_run(reactor):
    cli, bed = reactor
    assert len(bed.beds) == len(cli["bed"]["beds"]) > 1
    # Each bed's figures, and its yields by cut (bed_yields, wt%).
    figures = [{k: v for k, v in b.items() if k != "yields"} for b in cli["bed"]["beds"]]
    assert bed.beds.to_dict("records") == figures
    for b, want in enumerate(cli["bed"]["beds"], 1):
        assert {c["name"]: c["wt_pct"] for c in want["yields"]["cuts"]} == \
            bed.bed_yields.loc[b].drop("hydrogen_consumed").to_dict()
    assert list(bed.beds.index) == list(range(1, len(bed.beds) + 1))
    assert bed.wabt == cli["bed"]["wabt"]["value"]
    assert bed.beds.attrs["units"]["wabt"] == cli["bed"]["wabt"]["unit"]
    # The reactor's repr says how many beds and the WABT.
    text = repr(bed)
    assert f"{len(bed.beds)}" in text and f"{bed.wabt:.6g} K" in text


@pytest.mark.parametrize("column, key, unit", [("temperature_K", "temperature", "K"),
                                               ("pressure_Pa", "pressure", "Pa"),
                                               ("bed", "bed", "")])
def test_profile_temperature_pressure_bed_equal_run(reactor, column, key, unit):
    cli, bed = reactor
    assert bed.profile[column].tolist() == [p[key] for p in cli["bed"]["profile"]]
    assert bed.profile.attrs["units"][column] == unit


def test_yields_equal_run(reactor):
    cli, bed = reactor
    want = cli["yields"]
    y = bed.yields
    assert y is not None
    assert [{"name": n, "components": r.components, "kg_h": r.kg_h, "wt_pct": r.wt_pct}
            for n, r in y.iterrows()] == want["reactor"]["cuts"]
    assert y.attrs["fresh_feed_kg_h"] == want["reactor"]["fresh_feed_kg_h"]
    assert y.attrs["total_wt_pct"] == want["reactor"]["total_wt_pct"]
    assert y.attrs["hydrogen_consumed"] == want["reactor"]["hydrogen_consumed"]
    assert y.attrs["feed_density_kg_m3"] == want["feed_density_kg_m3"]
    assert y.attrs["light_ends_split_applied"] == want["light_ends_split_applied"]
    # Mass balance, independent of the code: the cuts add up to the fresh
    # feed plus the hydrogen consumed.
    assert y["kg_h"].sum() == pytest.approx(y.attrs["fresh_feed_kg_h"]
                                            + y.attrs["hydrogen_consumed"]["kg_h"], rel=1e-9)


def test_single_bed_case_has_one_bed_and_no_yields(hcrhost_run, example):
    bed = example.solve_bed(check=True)
    assert bed.yields is None  # the example has no products section
    assert bed.beds.to_dict("records") == hcrhost_run["bed"]["beds"]
    assert bed.wabt == hcrhost_run["bed"]["wabt"]["value"]
    assert bed.profile["bed"].tolist() == [1] * len(bed.profile)
    # Its existing fields keep run's values.
    assert bed.heavy_conversion == hcrhost_run["bed"]["outlet"]["heavy_conversion"]
    assert np.array_equal(bed.outlet_flows, hcrhost_run["bed"]["outlet"]["flows"])
    assert "wabt" not in repr(bed)


def test_a_bed_that_does_not_converge_has_no_yields():
    bed = hcrkin.Case.load(REACTOR).solve_bed(max_iterations=1)
    assert not bed.converged and bed.yields is None
