"""A sweep on a real Dask cluster (a scheduler and two worker processes,
each under its nanny, reached by the scheduler's address as docs/python.md
shows) that loses a worker: killed mid-sweep, its tasks run again on the
workers left and every row equals the serial run's; when the scheduler may
not retry, the sweep raises LostPoints naming the variants, never a shorter
table. Run in the plain suite only (python/CMakeLists.txt)."""

import os
import signal
import threading
import time

import pandas as pd
import pytest

import hcrkin
from hcrkin.sweeps import LostPoints

distributed = pytest.importorskip("distributed")
dask = pytest.importorskip("dask")

# Enough beds that the sweep is still running when a worker dies (80 beds,
# about 3 s in one thread, half that on the two workers).
CHANGES = {"stream.pressure.value": [100.0 + 2.5 * k for k in range(40)],
           "reactions[2].multiplier": [0.004, 0.006]}
STAGES = 40
DEADLINE = 60.0  # seconds; the whole file takes about 10


def running_on(client) -> dict[str, int]:
    """Worker address -> how many tasks it holds (running or waiting)."""
    return {w: len(keys) for w, keys in client.processing().items()}


def sweep_killing_a_worker(client, case):
    """Runs the sweep on a thread and, once some rows are in and a worker
    holds tasks, kills that worker's process (SIGKILL, as the kernel's OOM
    killer or a lost node would). Returns the sweep's rows or its error, and
    the pid killed."""
    pids = client.run(os.getpid)
    outcome: dict = {}

    def run():
        try:
            outcome["rows"] = hcrkin.sweep(case, CHANGES, stages=STAGES, client=client)
        except Exception as e:  # the test looks at it
            outcome["error"] = e

    thread = threading.Thread(target=run)
    thread.start()
    killed = None
    end = time.monotonic() + DEADLINE
    while killed is None and time.monotonic() < end and thread.is_alive():
        finished = client.run_on_scheduler(
            lambda dask_scheduler: sum(t.state == "memory" for t in dask_scheduler.tasks.values()))
        busy = [w for w, n in running_on(client).items() if n > 0]
        if finished >= 2 and busy:
            killed = pids[busy[0]]
            os.kill(killed, signal.SIGKILL)
        time.sleep(0.02)
    thread.join(DEADLINE)
    assert not thread.is_alive(), "the sweep did not end"
    assert killed is not None, "the sweep ended before a worker could be killed"
    return outcome, killed


@pytest.fixture(scope="module")
def serial(example):
    return hcrkin.sweep(example, CHANGES, stages=STAGES, threads=1)


def cluster(**config):
    with dask.config.set(config):
        return distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                        dashboard_address=None)


def test_a_killed_worker_costs_no_row(example, serial):
    with cluster() as c, distributed.Client(c.scheduler_address) as client:
        outcome, killed = sweep_killing_a_worker(client, example)
        assert "error" not in outcome, outcome.get("error")
        rows = outcome["rows"]
        # The nanny starts a new worker in place of the killed one.
        assert killed not in client.run(os.getpid).values()
    assert len(rows) == len(serial) == 80
    pd.testing.assert_frame_equal(rows, serial, check_exact=True)
    assert rows["converged"].all()


def test_tasks_the_scheduler_gives_up_on_are_named(example, serial):
    # With no retries allowed, the tasks of the killed worker are lost.
    with cluster(**{"distributed.scheduler.allowed-failures": 0}) as c, \
            distributed.Client(c.scheduler_address) as client:
        outcome, _ = sweep_killing_a_worker(client, example)
    error = outcome.get("error")
    assert isinstance(error, LostPoints), outcome
    assert error.points and error.points == sorted(set(error.points))
    assert all(0 <= i < len(serial) for i in error.points)
    assert all("KilledWorker" in why for why in error.reasons)
    first = error.points[0]
    pressure = serial.loc[first, "stream.pressure.value"]
    assert f"{first} (stream.pressure.value={pressure!r}" in str(error)
