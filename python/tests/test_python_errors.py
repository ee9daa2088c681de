"""Python's own exceptions where Python has one: FileNotFoundError for a
file that is not there, KeyError (with the close matches) for a field the
case does not have, ValueError for a bad value; each still the ValueError
(or CaseError) it was, so that code catching those goes on working. Test
runs given as a DataFrame are named by their rows' index labels."""

import pickle

import pytest

from conftest import EXAMPLE, SOURCE

import hcrkin

CALIBRATION = SOURCE / "examples" / "calibration" / "vgo_calibration.json"
TEST_RUNS = SOURCE / "examples" / "vgo_test_runs.csv"


@pytest.fixture(scope="module")
def example():
    return hcrkin.Case.load(EXAMPLE)


@pytest.fixture(scope="module")
def calibration():
    return hcrkin.Case.load(CALIBRATION)


@pytest.fixture(scope="module")
def runs():
    import pandas as pd

    return pd.read_csv(TEST_RUNS, comment="#")


def with_bad_pressure(runs, index=None):
    bad = runs.copy()
    bad.loc[1, "pressure_bar"] = -5.0  # the second run, T02
    if index is not None:
        bad.index = index
    return bad


# what is called -> every type the exception must be, and a fragment of its message.
CASES = {
    "missing case file": (lambda c, k, r, tmp: hcrkin.Case.load(tmp / "nowhere.json"),
                          (FileNotFoundError, hcrkin.CaseError, ValueError),
                          "nowhere.json: cannot be read: No such file"),
    "missing data file": (lambda c, k, r, tmp: k.fit(tmp / "nowhere.csv"),
                          (FileNotFoundError, ValueError), "nowhere.csv: cannot be read"),
    "a path the setter does not know": (
        lambda c, k, r, tmp: c.with_changes({"stream.pressur.value": 1.0}),
        (KeyError, ValueError, hcrkin.CaseError),
        "stream.pressur.value: names no field of the case"),
    "a field the reader does not know": (
        lambda c, k, r, tmp: c.with_changes({"reactions[2].multiplyer": 1.0}),
        (KeyError, ValueError, hcrkin.CaseError),
        "reactions[2].multiplyer: unknown field (expected one of"),
    "a value of another kind": (
        lambda c, k, r, tmp: c.with_changes({"stream.pressure.value": "high"}),
        (ValueError,), 'stream.pressure.value: expected a number, got "high"'),
    "a DataFrame by run": (
        lambda c, k, r, tmp: k.fit(with_bad_pressure(r).set_index("run"), stages=5),
        (ValueError,), "<DataFrame>: row 'T02', column pressure_bar: expected a value above 0"),
    "a DataFrame by other labels": (
        lambda c, k, r, tmp: k.fit(with_bad_pressure(r, [f"x{i}" for i in range(len(r))]),
                                   stages=5),
        (ValueError,), "<DataFrame>: row 'x1', column pressure_bar"),
    "a DataFrame without runs": (
        lambda c, k, r, tmp: k.fit(r.drop(columns="run"), stages=5),
        (ValueError,), '<DataFrame>: the columns: expected a column "run"'),
    "data of another kind": (lambda c, k, r, tmp: k.fit([1, 2, 3]), (ValueError,),
                             "expected the path of a CSV file or a pandas DataFrame"),
}

# The exceptions that are not KeyErrors must not become ones.
NOT_KEY = {name for name, (_, types, _) in CASES.items() if KeyError not in types}


@pytest.mark.parametrize("name", CASES)
def test_bad_input_raises_pythons_exception(name, example, calibration, runs, tmp_path):
    call, types, words = CASES[name]
    with pytest.raises(types[0]) as e:
        call(example, calibration, runs, tmp_path)
    for t in types:
        assert isinstance(e.value, t), f"{type(e.value).__name__} is not a {t.__name__}"
    assert words in str(e.value)
    if name in NOT_KEY:
        assert not isinstance(e.value, KeyError)


@pytest.mark.parametrize("path, close", [("stream.pressur.value", "stream.pressure.value"),
                                         ("reactions[2].multiplyer", "reactions[2].multiplier"),
                                         ("reactions.2.multiplyer", "reactions.2.multiplier")])
def test_an_unknown_field_comes_with_the_close_matches(example, path, close):
    with pytest.raises(hcrkin.UnknownFieldError) as e:
        example.with_changes({path: 1.0})
    assert e.value.path == path and e.value.close_matches[0] == close
    assert f"did you mean {close}" in e.value.__notes__[0]
    again = pickle.loads(pickle.dumps(e.value))  # as a Dask worker sends it back
    assert (str(again), again.close_matches) == (str(e.value), e.value.close_matches)


def test_runs_by_index_or_column_fit_alike(calibration, runs):
    by_file = calibration.fit(TEST_RUNS, stages=5, max_iterations=1)
    by_column = calibration.fit(runs, stages=5, max_iterations=1)
    by_index = calibration.fit(runs.set_index("run"), stages=5, max_iterations=1)
    for r in (by_column, by_index):
        assert r.objective_end == by_file.objective_end
        assert list(r.residuals["run"]) == list(by_file.residuals["run"])
