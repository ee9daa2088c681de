"""Sweeps: every row is the solve of its variant; a bed sweep's rows are the
rows hcrhost sweep writes for the same cases; a sweep over a Dask
LocalCluster of two worker processes gives the same rows as the local one on
threads, with each worker loading the plug-in once."""

import io
import os
import subprocess

import pandas as pd
import pytest

import hcrkin
from hcrkin.sweeps import loaded_worker_plugins

from conftest import EXAMPLE, HCRHOST

CHANGES = {
    "stream.pressure.value": [120.0, 150.0, 180.0],
    "block_parameters.0": [0.4, 0.5],
}
# The bed sweep at 20 stages: a pressure the case reader refuses (failed
# rows) after good ones, and a field written in hcrhost sweep's form.
BED_CHANGES = {
    "stream.pressure.value": [150.0, -5.0],
    "reactions[2].multiplier": [0.004, 0.006],
}
BED_STAGES = 20


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as c:
        yield c


def test_rows_are_the_variants_solves(example):
    rows = hcrkin.sweep(example, CHANGES, what="block")
    assert len(rows) == 6
    assert rows[["stream.pressure.value", "block_parameters.0"]].values.tolist() == [
        [p, a] for p in CHANGES["stream.pressure.value"] for a in CHANGES["block_parameters.0"]
    ]
    assert rows["converged"].all()
    for row in rows.to_dict("records"):
        changes = {k: row[k] for k in CHANGES}
        alone = example.with_changes(changes).solve_block().row()
        assert {k: row[k] for k in alone} == alone
    # The pressure moves the liquid flow per unit pressure, not the mass flow.
    by_pressure = rows.groupby("stream.pressure.value")
    assert by_pressure["liquid_per_pressure"].nunique().eq(1).all()
    assert rows["liquid_mass_flow"].nunique() == 1
    lowest, highest = by_pressure["liquid_per_pressure"].first().iloc[[0, -1]]
    assert lowest > highest


def test_variant_errors_before_anything_runs(example):
    with pytest.raises(ValueError, match=r"stream\.pressur\.value: names no field of the case"):
        hcrkin.sweep(example, {"stream.pressur.value": [1.0]}, what="block")
    with pytest.raises(ValueError, match="expected a list of values"):
        hcrkin.sweep(example, {"stream.pressure.value": 120.0})
    with pytest.raises(ValueError, match="stream.pressur.value"):
        hcrkin.sweep(example, {"stream.pressur.value": [1.0]})
    with pytest.raises(ValueError, match="a bed sweep sets numbers"):
        hcrkin.sweep(example, {"host.pressure_unit": ["bar"]})


def hcrhost_sweep(tmp_path):
    """hcrhost sweep of the same grid, its CSV read back (%.17g: the doubles)."""
    args = [str(HCRHOST), "sweep", str(EXAMPLE), "--stages", str(BED_STAGES), "--quiet",
            "--threads", "2"]
    for path, values in BED_CHANGES.items():
        args += ["--vary", f"{path}={','.join(repr(v) for v in values)}"]
    out = subprocess.run(args, cwd=tmp_path, capture_output=True, text=True, check=True)
    lines = [line for line in out.stdout.splitlines() if not line.startswith("#")]
    # An empty cell is a number not known (NaN); the reason column aside.
    return pd.read_csv(io.StringIO("\n".join(lines)), keep_default_na=False,
                       float_precision="round_trip", na_values=[""])


def test_bed_rows_are_hcrhost_sweep_rows(example, tmp_path):
    rows = hcrkin.sweep(example, BED_CHANGES, stages=BED_STAGES, threads=2)
    want = hcrhost_sweep(tmp_path)
    assert list(rows.columns) == list(want.columns)
    # The example has a deactivation run and a light-ends split: every row
    # carries their columns, as hcrhost sweep's do.
    assert {"start_of_run_temperature", "light_ends_ok", "frac_98"} <= set(rows.columns)
    assert rows["converged"].tolist() == [True, True, False, False]
    # The refused cases' reason is the case reader's, naming the field.
    assert all("stream.pressure.value" in f for f in rows["failure"][~rows["converged"]])
    for column in rows.columns:
        got, expected = rows[column].tolist(), want[column].tolist()
        if column == "failure":
            assert got == [e if isinstance(e, str) else "" for e in expected]
        elif column in ("converged", "deactivation_converged", "light_ends_ok"):
            assert got == [bool(e) for e in expected], column
        else:
            pd.testing.assert_series_equal(rows[column].astype(float),
                                           want[column].astype(float), check_exact=True,
                                           check_names=False)


def test_dask_cluster_gives_the_local_rows(example, client):
    local = hcrkin.sweep(example, CHANGES, what="block")
    remote = hcrkin.sweep(example, CHANGES, what="block", client=client)
    local_bed = hcrkin.sweep(example, BED_CHANGES, stages=BED_STAGES)
    remote_bed = hcrkin.sweep(example, BED_CHANGES, stages=BED_STAGES, client=client)
    loaded = client.run(loaded_worker_plugins)
    pids = client.run(os.getpid)
    pd.testing.assert_frame_equal(remote, local, check_exact=True)
    pd.testing.assert_frame_equal(remote_bed, local_bed, check_exact=True)
    assert len(set(pids.values())) == 2
    assert all(count == 1 for count in loaded.values())


def test_a_case_crosses_to_a_worker_and_back(example, client):
    # Pickled there and back: the worker solves the case it was sent, the
    # bed hcrhost solves here; the case returned is the case sent.
    changed = example.with_changes({"stream.pressure.value": 120.0})
    there = client.submit(lambda c: c.solve_bed().sulfur_removal, changed).result()
    assert there == changed.solve_bed().sulfur_removal
    back = client.submit(lambda c: c, changed).result()
    assert back.data == changed.data and back.source == changed.source
