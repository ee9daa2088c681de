"""The case methods run hcrhost's own solvers: the bed, the deactivation run,
the sensitivities and the fit give the numbers hcrhost run --json, hcrhost
sensitivity --json and hcrhost fit --json print for the same case, compared
exactly (the JSON numbers read back are the doubles hcrhost computed). A bad
case is refused with hcrhost's own messages, and a solve that does not
converge says so."""

import _thread
import json
import math
import subprocess
import threading

import numpy as np
import pandas as pd
import pytest

import hcrkin

from conftest import EXAMPLE, HCRHOST, SOURCE

CALIBRATION = SOURCE / "examples" / "calibration" / "vgo_calibration.json"
TEST_RUNS = SOURCE / "examples" / "vgo_test_runs.csv"
FIT_STAGES = 5  # the fit's beds: enough to exercise it, quick to solve


def hcrhost(tmp_path, *args, expect=0):
    out = subprocess.run([str(HCRHOST), *map(str, args)], cwd=tmp_path, capture_output=True,
                         text=True)
    assert out.returncode == expect, out.stderr
    return out


def hcrhost_json(tmp_path, *args, expect=0):
    return json.loads(hcrhost(tmp_path, *args, "--json", expect=expect).stdout)


def same(got, want):
    """Exact equality of numbers as hcrhost spells them in JSON (non-finite
    ones as texts)."""
    got = np.asarray(got, dtype=float).ravel().tolist()
    want = np.asarray([float(w) for w in np.ravel(np.asarray(want, dtype=object))]).tolist()
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g == w or (math.isnan(g) and math.isnan(w)), (g, w)


@pytest.fixture(scope="module")
def bed(example):
    return example.solve_bed()


def test_bed_equals_hcrhost_run(hcrhost_run, bed):
    want = hcrhost_run["bed"]
    assert bed.converged and want["converged"] and bed.failure == ""
    assert bed.stages == want["stages"]
    assert bed.scheme == want["scheme"]
    assert bed.history.to_dict("records") == want["iterations"]
    assert bed.iterations == want["iterations"][-1]["iteration"]
    outlet = want["outlet"]
    for name in ("heavy_conversion", "sulfur_removal", "nitrogen_removal", "mass_closure"):
        assert getattr(bed, name) == outlet[name], name
    assert bed.hydrogen_consumed == outlet["hydrogen_consumed"]["value"]
    assert bed.hydrogen_consumed_mass == outlet["hydrogen_consumed_mass"]["value"]
    assert bed.outlet_flows.tolist() == outlet["flows"]
    # V(19) to V(25) leaving the bed and along it, by the block's names here
    # and by hcrhost's long names there, matched through V(k).
    by_v = {p["V"]: key for key, p in hcrhost_run["block"]["stream"].items()}
    names = hcrkin.metadata.indexed_names("QW_HCR_UKINGEQN", "V")
    for v, key in by_v.items():
        assert bed.outlet[names[v]] == outlet["liquid"][key]
        assert bed.inlet[names[v]] == want["inlet"][key]
        assert bed.profile[names[v]].tolist() == [p["liquid"][key] for p in want["profile"]]
    for column in ("catalyst_fraction", "heavy_conversion", "hydrogen", "hydrogen_sulfide",
                   "ammonia"):
        assert bed.profile[column].tolist() == [p[column] for p in want["profile"]], column
    assert bed.profile["stage"].tolist() == [p["stage"] for p in want["profile"]]
    assert bed.profile["point"].tolist() == [p["point"] for p in want["profile"]]
    for key, value in want["statistics"].items():
        assert bed.statistics[key] == value, key


def test_a_scheme_chosen_is_the_one_hcrhost_run_solves(tmp_path, example):
    want = hcrhost_json(tmp_path, "run", EXAMPLE, "--no-svg", "--scheme", "backward_euler")["bed"]
    bed = example.solve_bed(scheme="backward_euler")
    assert bed.scheme == "backward_euler" and bed.stages == want["stages"] == 100
    assert bed.sulfur_removal == want["outlet"]["sulfur_removal"]
    assert bed.profile["stage"].tolist() == list(range(bed.stages + 1))
    with pytest.raises(ValueError, match="scheme: expected one of backward_euler"):
        example.solve_bed(scheme="euler")


def test_profile_flows_hold_the_components_the_profile_names(bed):
    for name, component in hcrkin._hcrkin.NAMED_COMPONENTS.items():
        assert bed.profile[name].tolist() == bed.profile_flows[f"C({component})"].tolist()
    assert bed.profile_flows.iloc[-1, 1:].tolist() == bed.outlet_flows.tolist()


def test_a_bed_that_does_not_converge_says_so(example, tmp_path):
    want = hcrhost_json(tmp_path, "run", EXAMPLE, "--no-svg", "--max-iterations", 1,
                        expect=1)["bed"]
    result = example.solve_bed(max_iterations=1)
    assert not result.converged and not want["converged"]
    assert result.failure == want["failure"] and result.failure
    assert result.outlet is None and math.isnan(result.sulfur_removal)
    assert result.history.to_dict("records") == want["iterations"]
    with pytest.raises(hcrkin.NotConverged, match="no convergence|iteration"):
        result.check()
    with pytest.raises(hcrkin.NotConverged):
        example.solve_bed(max_iterations=1, check=True)


def test_deactivation_run_equals_hcrhost_run(hcrhost_run, example):
    want = hcrhost_run["deactivation"]
    run = example.deactivation_run()
    assert run.converged and run.failure == want["failure"]
    assert run.xm.tolist() == want["xm"]
    assert run.start_temperature == want["start_temperature"]
    assert run.end_temperature == want["end_temperature"]
    assert list(run.start_terms) == want["start_terms"]
    assert list(run.run_totals) == want["run_totals"]
    assert run.end == want["end"]
    assert run.steps.to_dict("records") == want["steps"]
    assert run.iterations.to_dict("records") == want["newton"]
    for key in ("max_residual", "evaluations", "incidence_entries", "column_groups"):
        assert getattr(run, key) == want[key], key


def test_user_models_register_once_per_copy(example):
    # A fresh copy registers each model with its first run; the runs after
    # it use that registration, past the ten initialise requests a copy's
    # model accepts.
    plugin = hcrkin.Plugin()
    before = len(hcrkin.host.events)
    runs = [example.light_ends(plugin) for _ in range(12)]
    assert all(r.ok for r in runs)
    assert [r.fractions["fraction"].tolist() for r in runs[1:]] == [
        runs[0].fractions["fraction"].tolist()
    ] * 11
    assert example.deactivation_run(plugin).converged
    assert plugin.register("DEACTC") == 1
    new = hcrkin.host.events[before:]
    assert [e.split(" ")[:2] for e in new] == [["HCRLTEND", "registered"],
                                               ["DEACTC", "registered"]]


@pytest.mark.parametrize(
    "parameters",
    [None, ["bed.temperature", "block_parameters[5]", "reactions[0].equilibrium_constant"]],
    ids=["default", "named"],
)
def test_sensitivity_equals_hcrhost_sensitivity(example, tmp_path, parameters):
    args = ["sensitivity", EXAMPLE]
    for p in parameters or []:
        args += ["--param", p]
    want = hcrhost_json(tmp_path, *args)
    s = example.sensitivity(parameters)
    assert s.converged and s.newton_iterations == want["newton_iterations"]
    assert list(s.parameters.index) == [p["name"] for p in want["parameters"]]
    same(s.parameters, [p["value"] for p in want["parameters"]])
    assert list(s.values.index) == [q["name"] for q in want["quantities"]]
    same(s.values, [q["value"] for q in want["quantities"]])
    same(s.derivatives, [q["derivatives"] for q in want["quantities"]])
    same(s.normalised, [q["normalised"] for q in want["quantities"]])


def test_sensitivity_refuses_a_parameter_it_does_not_know(example):
    with pytest.raises(ValueError, match=r"parameters: reactions\[9\].multiplier"):
        example.sensitivity(["reactions[9].multiplier"])


@pytest.fixture(scope="module")
def calibration():
    return hcrkin.Case.load(CALIBRATION)


@pytest.fixture(scope="module")
def hcrhost_fit(tmp_path_factory):
    return hcrhost_json(tmp_path_factory.mktemp("fit"), "fit", CALIBRATION, TEST_RUNS,
                        "--stages", FIT_STAGES)


@pytest.mark.parametrize("given", ["path", "DataFrame"])
def test_fit_equals_hcrhost_fit(calibration, hcrhost_fit, given):
    data = TEST_RUNS if given == "path" else pd.read_csv(TEST_RUNS, comment="#",
                                                                float_precision="round_trip")
    r = calibration.fit(data, stages=FIT_STAGES)
    want = hcrhost_fit
    assert r.converged == want["converged"] and r.converged
    assert r.termination == want["termination"]
    for key in ("iterations", "bed_solves", "observations", "objective_start", "objective_end",
                "residual_variance"):
        assert getattr(r, key) == want[key], key
    same(r.singular_values, want["singular_values"])
    params = want["parameters"]
    assert list(r.parameters.index) == [p["name"] for p in params]
    for column in ("start", "estimate", "standard_error", "undetermined_share"):
        same(r.parameters[column], [p[column] for p in params])
    same(r.parameters["lower95"], [p["interval95"][0] for p in params])
    same(r.parameters["upper95"], [p["interval95"][1] for p in params])
    assert r.parameters["identifiable"].tolist() == [p["identifiable"] for p in params]
    assert r.parameters["log"].tolist() == [p["log"] for p in params]
    same(r.correlation, [p["correlation"] for p in params])
    assert r.residuals.to_dict("records") == want["residuals"]


def test_ctrl_c_stops_a_fit_and_keeps_the_best_point(calibration, tmp_path):
    # Ctrl-C arrives as Python's pending KeyboardInterrupt; the fit asks for
    # it before each bed solve. The example's runs four times over at the
    # case's 100 stages take many seconds, so the interrupt comes mid-fit.
    lines = TEST_RUNS.read_text().splitlines()
    header = next(i for i, line in enumerate(lines) if line.startswith("run,"))
    rows = lines[header + 1:]
    many = tmp_path / "many.csv"
    many.write_text("\n".join([lines[header]] + [f"{k}{row}" for k in "abcd" for row in rows]))
    timer = threading.Timer(0.5, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt) as stopped:
            calibration.fit(many)
    finally:
        timer.cancel()
    r = stopped.value.result
    assert r.interrupted and not r.converged
    assert r.parameters["estimate"].notna().all()
    if math.isnan(r.objective_start):
        # Stopped while the start was still being solved (a slow build):
        # no objective is known, and the estimates are the starts.
        assert math.isnan(r.objective_end)
        assert r.parameters["estimate"].tolist() == r.parameters["start"].tolist()
    else:
        assert r.objective_end <= r.objective_start
        assert r.residuals["weighted_residual"].pow(2).sum() == pytest.approx(r.objective_end)


def test_fit_refuses_a_temperature_the_runs_set(calibration, tmp_path):
    data = json.loads(CALIBRATION.read_text())
    data["fit"]["parameters"].append({"name": "bed.temperature", "start": 650.0})
    path = tmp_path / "temperature.json"
    path.write_text(json.dumps(data))
    with pytest.raises(ValueError, match="bed.temperature is fitted, but column temperature_C"):
        hcrkin.Case.load(path).fit(TEST_RUNS, stages=FIT_STAGES)


def test_fit_refuses_bad_data(calibration, tmp_path):
    bad = tmp_path / "runs.csv"
    bad.write_text("run,pressure_bar\nA,high\n")
    with pytest.raises(ValueError, match="runs.csv"):
        calibration.fit(bad, stages=FIT_STAGES)
    with pytest.raises(hcrkin.CaseError, match="fit: missing"):
        hcrkin.Case.load(EXAMPLE).fit(TEST_RUNS)


def broken(data):
    data["stream"]["pressure"]["value"] = -3
    data["reactions"][1]["multiplier"] = "x"
    del data["block_parameters"]
    return data


def broken_bed(data):
    data["bed"]["stages"] = 0
    data["bed"]["catalyst_amount"]["unit"] = "lb"
    return data


@pytest.mark.parametrize("spoil", [broken, broken_bed])
def test_a_bad_case_gives_hcrhost_s_own_problems(tmp_path, spoil):
    data = spoil(json.loads(EXAMPLE.read_text()))
    path = tmp_path / "bad.json"
    path.write_text(json.dumps(data))
    lines = hcrhost(tmp_path, "run", path, expect=2).stderr.splitlines()
    assert lines[0] == f"hcrhost run: {path}: bad case file"
    problems = [line.strip() for line in lines[1:]]
    assert len(problems) >= 2
    for make in (lambda: hcrkin.Case.load(path), lambda: hcrkin.Case.from_dict(data, str(path))):
        with pytest.raises(hcrkin.CaseError) as e:
            make()
        assert e.value.problems == problems
        assert e.value.source == str(path)


def test_the_solvers_calls_go_to_the_package_s_services(example):
    # One definition of the seven services in the process: the extension
    # module's, which exports nothing else of hcrhost's code; the bed's
    # calls of the plug-in reach them as the package's own calls do.
    assert hcrkin.host.services_library == hcrkin._hcrkin.__file__
    with hcrkin.host.recording() as calls:
        example.solve_bed(stages=2)
    services = [c["service"] for c in calls]
    unit = ["KSV_EUCINDEX", "KSV_EUCDEF", "KSV_EUCCONV", "KSV_EUCCONV"]
    # Every reactor-block call asks the unit services, four calls in order;
    # the rates' 'J' ask for logarithms.
    blocks = [i for i, s in enumerate(services) if s == "KSV_EUCINDEX"]
    assert blocks and all(services[i : i + 4] == unit for i in blocks)
    assert set(services) == set(unit) | {"KSV_DLN"}
    assert len(services) == 4 * len(blocks) + services.count("KSV_DLN")


def test_the_module_exports_only_its_entry_point_and_the_services():
    import shutil

    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", hcrkin._hcrkin.__file__],
                         capture_output=True, text=True, check=True)
    names = sorted(line.split()[-1] for line in out.stdout.splitlines() if line.strip())
    assert names == ["KSV_CHAR", "KSV_DLN", "KSV_EUCCONV", "KSV_EUCDEF", "KSV_EUCINDEX",
                     "KSV_INT", "KSV_MODLINIT", "PyInit__hcrkin"]


def test_a_fit_to_the_beds_temperatures_and_the_cuts_yields_equals_hcrhost_fit(tmp_path):
    # The three-bed reactor's runs measure its beds' outlet temperatures and
    # its cuts' yields (the light-ends split dividing two components) too.
    case = SOURCE / "examples" / "calibration" / "vgo_reactor_calibration.json"
    runs = SOURCE / "examples" / "vgo_reactor_runs.csv"
    want = hcrhost_json(tmp_path, "fit", case, runs)
    r = hcrkin.Case.load(case).fit(runs)
    assert r.converged and r.identifiable
    assert r.objective_end == want["objective_end"]
    same(r.parameters["estimate"], [p["estimate"] for p in want["parameters"]])
    same(r.parameters["standard_error"], [p["standard_error"] for p in want["parameters"]])
    assert r.residuals.to_dict("records") == want["residuals"]
    assert {"beds[2].outlet_temperature", "yields.unconverted oil"} <= set(r.residuals["quantity"])
