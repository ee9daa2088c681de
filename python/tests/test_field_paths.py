"""Case-field paths in the package: Case.with_changes takes a path exactly as
hcrhost run --set and sweep --vary and the fit take it (one table for all,
tests/study/field_paths.json): accepted alike, or refused alike with the same
message."""

import json

import pytest

import hcrkin

from conftest import EXAMPLE, SOURCE

TABLE = json.loads((SOURCE / "tests" / "study" / "field_paths.json").read_text())["paths"]


@pytest.fixture(scope="module")
def example():
    return hcrkin.Case.load(EXAMPLE)


def leaves(node, where=()):
    """Every number, text and flag of a document by its place."""
    if isinstance(node, dict):
        for k, v in node.items():
            yield from leaves(v, where + (k,))
    elif isinstance(node, list):
        for i, v in enumerate(node):
            yield from leaves(v, where + (i,))
    else:
        yield where, node


@pytest.mark.parametrize("row", TABLE, ids=[r["path"] for r in TABLE])
def test_with_changes_accepts_or_refuses_a_path_as_hcrhost_does(example, row):
    path = row["path"]
    if row["refused"] is None:
        value = 0.123456  # a value no field of the example has
        changed = example.with_changes({path: value})
        before, after = dict(leaves(example.data)), dict(leaves(changed.data))
        # One field changed, to the value, and no field was added.
        assert before.keys() == after.keys()
        assert [after[k] for k in after if after[k] != before[k]] == [value]
    else:
        with pytest.raises(ValueError) as e:
            example.with_changes({path: 1.0})
        assert str(e.value) == f"{path}: {row['refused']}"


def test_a_tuple_path_is_the_dotted_one(example):
    a = example.with_changes({("reactions", 2, "multiplier"): 0.005})
    b = example.with_changes({"reactions[2].multiplier": 0.005})
    assert a.data == b.data


def test_a_value_of_another_kind_is_refused_as_run_set_refuses_it(example):
    with pytest.raises(ValueError, match=r'^stream\.pressure\.value: expected a number, got "high"$'):
        example.with_changes({"stream.pressure.value": "high"})


def test_the_fits_short_name_of_an_activation_energy_is_the_beds_field(example):
    short = example.with_changes({"reactions[2].activation_energy": 90000.0})
    full = example.with_changes({"bed.reactions[2].activation_energy": 90000.0})
    assert short.data == full.data != example.data
