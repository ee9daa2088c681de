"""The catalyst cycle from Python is hcrhost cycle's: the same document
number for number, no run length as a result rather than an error, a refused
case as the command's message; cycles over a grid are, row by row, the
single cycle at the row's values."""

import json
import math
import subprocess

import pytest

from conftest import HCRHOST, SOURCE

REACTOR = SOURCE / "examples" / "vgo_reactor.json"
LIMIT = "run_length.end_of_run_temperature.value"


def hcrhost_cycle(library, *args):
    """hcrhost cycle of the reactor example, as (exit code, document or None, stderr)."""
    out = subprocess.run([str(HCRHOST), "cycle", str(REACTOR), "--json", "--lib", library, *args],
                         capture_output=True, text=True)
    return out.returncode, json.loads(out.stdout) if out.stdout else None, out.stderr


@pytest.fixture(scope="module")
def reactor():
    import hcrkin

    return hcrkin.Case.load(str(REACTOR))


@pytest.fixture(scope="module")
def library():
    import hcrkin

    return hcrkin.default_plugin().path


def test_cycle_is_hcrhost_cycle_number_for_number(reactor, library):
    code, want, err = hcrhost_cycle(library)
    assert code == 0, err
    got = reactor.cycle()
    assert got.to_json() == want
    # The result's fields are the document's, read where the command puts them.
    assert got.converged and got.status == "ok"
    assert got.start_temperature == want["start_of_run"]["temperature"]
    assert got.run_length == want["end_of_run"]["t"]
    assert got.operating == want["start_of_run"]["operating_point"]
    points = got.points
    assert list(points["t"]) == [p["t"] for p in want["points"]]
    assert list(points["wabt"]) == [p["wabt"] for p in want["points"]]
    assert list(points["bed3_outlet_temperature"]) == [
        p["beds"][2]["outlet_temperature"] for p in want["points"]]
    assert list(points["yield:naphtha"]) == [
        next(c["wt_pct"] for c in p["yields"] if c["name"] == "naphtha") for p in want["points"]]
    assert points.attrs["units"]["t"] == want["run_unit"]
    assert points.attrs["units"]["inlet_temperature"] == "K"
    # The programme's last step ends at the end of run, at the limit.
    steps = got.deactivation
    assert steps["t_end"].iloc[-1] == got.run_length
    assert abs(steps["temperature_end"].iloc[-1] - got.limit) < 1e-6
    assert repr(got).splitlines()[0] == "<hcrkin.CycleResult: converged, 7 points>"
    assert "<table>" in got._repr_html_()


def test_a_limit_below_the_start_gives_no_run_length(reactor, library):
    # 360 C is below the example's start of run (about 367 C).
    got = reactor.cycle(set={LIMIT: 360})
    assert got.run_length is None and got.end_of_run is None
    assert got.status == "limit_below_start" and not got.converged
    assert got.limit == 360 + 273.15 < got.start_temperature
    assert "is at or below the start-of-run temperature" in got.message
    assert "no run length" in repr(got)
    code, want, _ = hcrhost_cycle(library, "--set", f"{LIMIT}=360")
    assert code == 9  # the command's "no run length"
    assert got.to_json() == want
    import hcrkin

    with pytest.raises(hcrkin.NotConverged, match="at or below"):
        got.check()


@pytest.mark.parametrize("change", [{"run_length.no_such_field": 1.0},
                                    {"run_length.target.value": "high"}])
def test_a_bad_field_raises(reactor, change):
    with pytest.raises(ValueError):
        reactor.cycle(set=change)


def test_a_refused_case_raises_with_the_commands_message(reactor, library, tmp_path):
    import hcrkin

    data = {k: v for k, v in reactor.data.items() if k != "run_length"}
    path = tmp_path / "no_run_length.json"
    path.write_text(json.dumps(data))
    out = subprocess.run([str(HCRHOST), "cycle", str(path), "--lib", library],
                         capture_output=True, text=True)
    assert out.returncode == 2
    message = out.stderr.splitlines()[0].removeprefix("hcrhost cycle: ")
    with pytest.raises(ValueError) as raised:
        hcrkin.Case.load(str(path)).cycle()
    assert str(raised.value).splitlines()[0] == message


def test_cycles_over_a_grid_are_single_cycles(reactor, library):
    limits = [360.0, 380.0, 390.0, 400.0]
    rows = reactor.cycle_sweep({LIMIT: limits}, threads=3)
    assert list(rows[LIMIT]) == limits and list(rows["case"]) == [0, 1, 2, 3]
    for limit, (_, row) in zip(limits, rows.iterrows()):
        single = reactor.cycle(set={LIMIT: limit})
        assert row["status"] == single.status and row["message"] == single.message
        assert row["start_temperature"] == single.start_temperature
        if single.run_length is None:
            assert math.isnan(row["run_length"]) and math.isnan(row["end_wabt"])
            continue
        end = single.points.iloc[-1]
        assert row["run_length"] == single.run_length
        assert row["end_conversion"] == end["heavy_conversion"]
        assert row["end_wabt"] == end["wabt"]
        assert row["end_hydrogen_kmol_h"] == end["hydrogen_kmol_h"]
    # A higher end-of-run temperature is a longer run.
    runs = rows["run_length"].dropna().tolist()
    assert len(runs) == 3 and runs == sorted(runs) and len(set(runs)) == 3
    assert rows.attrs["units"]["run_length"] == rows.attrs["run_unit"] == "months on stream"


def test_cycle_sweep_equals_the_commands_rows(reactor, library):
    out = subprocess.run([str(HCRHOST), "cycle", str(REACTOR), "--json", "--lib", library,
                          "--vary", f"{LIMIT}=375:405:3", "--threads", "2"],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    want = json.loads(out.stdout)["rows"]
    got = reactor.cycle_sweep({LIMIT: [375, 390, 405]}, threads=1)
    for w, (_, g) in zip(want, got.iterrows()):
        for key in ("start_temperature", "run_length", "end_conversion", "end_wabt",
                    "end_hydrogen_kmol_h", "status", "message"):
            assert g[key] == w[key], key


@pytest.mark.parametrize("vary, match", [({}, "vary"), ({LIMIT: "390"}, "list of numbers"),
                                         ({LIMIT: [390, "x"]}, "list of numbers"),
                                         ({"run_length.nope": [1.0]}, "nope")])
def test_cycle_sweep_refuses_a_bad_grid(reactor, vary, match):
    with pytest.raises(ValueError, match=match):
        reactor.cycle_sweep(vary)


@pytest.mark.parametrize("threads", [0, -2, 1.5, True])
def test_cycle_sweep_refuses_bad_threads(reactor, threads):
    with pytest.raises(ValueError, match="threads"):
        reactor.cycle_sweep({LIMIT: [390]}, threads=threads)


def test_the_run_lengths_sensitivities_are_the_commands(reactor, library):
    names = ["reactions[10].multiplier", "deactivation.activation_energy",
             "run_length.end_of_run_temperature"]
    args = [a for n in names for a in ("--param", n)]
    code, want, err = hcrhost_cycle(library, *args)
    assert code == 0, err
    got = reactor.cycle(params=names)
    assert got.to_json() == want
    s = got.sensitivities
    assert s.attrs["computed"] and s.attrs["message"] is None
    assert list(s["parameter"]) == names
    assert list(s["derivative"]) == [p["derivative"] for p in want["sensitivities"]["parameters"]]
    # A longer run for a higher limit: dt_EOR/dT_lim is positive, and the
    # normalised value is the derivative times T_lim / t_EOR.
    limit = s.set_index("parameter").loc["run_length.end_of_run_temperature"]
    assert limit["derivative"] > 0
    assert math.isclose(limit["normalised"], limit["derivative"] * limit["value"] / got.run_length,
                        rel_tol=1e-12)
    # Not asked for: none.
    assert reactor.cycle().sensitivities is None


def test_no_end_of_run_gives_no_sensitivities_and_a_bad_name_is_refused(reactor):
    low = reactor.cycle(sensitivities=True, set={LIMIT: 360})
    assert low.run_length is None
    assert not low.sensitivities.attrs["computed"] and low.sensitivities.attrs["message"]
    assert low.sensitivities.empty
    for bad in (["no_such.parameter"], ["deactivation.base_temperature"], "reactions[0].multiplier"):
        with pytest.raises(ValueError, match="params"):
            reactor.cycle(params=bad)
