"""Sweeps: every row is the solve of its variant, and a sweep over a Dask
LocalCluster of two worker processes gives the same rows as the local one
on threads, with each worker loading the plug-in once."""

import os

import pandas as pd
import pytest

import hcrkin
from hcrkin.sweeps import loaded_worker_plugins

CHANGES = {
    "stream.pressure.value": [120.0, 150.0, 180.0],
    "block_parameters.0": [0.4, 0.5],
}


def test_rows_are_the_variants_solves(example):
    rows = hcrkin.sweep(example, CHANGES)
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
    with pytest.raises(ValueError, match="stream.pressur: the case has no such field"):
        hcrkin.sweep(example, {"stream.pressur.value": [1.0]})
    with pytest.raises(ValueError, match="expected a list of values"):
        hcrkin.sweep(example, {"stream.pressure.value": 120.0})


def test_dask_cluster_gives_the_local_rows(example):
    distributed = pytest.importorskip("distributed")
    local = hcrkin.sweep(example, CHANGES)
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        remote = hcrkin.sweep(example, CHANGES, client=client)
        loaded = client.run(loaded_worker_plugins)
        pids = client.run(os.getpid)
    pd.testing.assert_frame_equal(remote, local, check_exact=True)
    assert len(set(pids.values())) == 2
    assert all(count == 1 for count in loaded.values())
