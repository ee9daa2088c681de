"""Sweeps: one case solved for many variants, on local threads or over a
Dask cluster.

    >>> rows = hcrkin.sweep(case, {"stream.pressure.value": [120.0, 150.0, 180.0]})
    >>> from dask.distributed import Client
    >>> rows = hcrkin.sweep(case, {"stream.pressure.value": [120.0, 150.0]}, client=Client())

Each variant is the case with some fields replaced (``Case.with_changes``).
The rows are the same whichever way the sweep runs: every variant is solved
by the same code from the same inputs.
"""

from __future__ import annotations

import itertools
import os
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Mapping, Sequence

from .case import Case
from .plugin import Plugin

# What a sweep evaluates for every variant, and the flat row it makes.
_WHAT = {
    "block": lambda case, plugin: case.solve_block(plugin).row(),
    "light_ends": lambda case, plugin: {
        "ok": (r := case.light_ends(plugin)).ok,
        **dict(zip(r.fractions["name"], r.fractions["fraction"])),
    },
}


def variants(changes) -> list[dict]:
    """The variants of a sweep: a mapping of field paths to lists of values
    gives every combination (the last path varying fastest); a list of
    mappings gives those variants as they are."""
    if isinstance(changes, Mapping):
        paths = list(changes)
        for p in paths:
            if isinstance(changes[p], (str, bytes)) or not isinstance(changes[p], Sequence):
                raise ValueError(f"changes: {p}: expected a list of values")
        return [dict(zip(paths, combo)) for combo in itertools.product(*changes.values())]
    if isinstance(changes, Sequence) and all(isinstance(c, Mapping) for c in changes):
        return [dict(c) for c in changes]
    raise ValueError("changes: expected a mapping of field paths to lists of values, or a list "
                     "of mappings of field paths to values")


def sweep(
    case: Case,
    changes,
    *,
    what: str = "block",
    client=None,
    plugin: Plugin | None = None,
    threads: int | None = None,
):
    """Solves every variant of ``case`` and returns a pandas DataFrame with
    one row per variant: the changed fields, then the results (``what``:
    "block" or "light_ends").

    Without ``client`` the variants run on a pool of ``threads`` threads
    (default: the machine's cores) sharing ``plugin`` (default: the
    process's). Host settings are process-wide, so variants that change
    ``host`` or ``settings`` fields run one after the other. With a
    ``dask.distributed.Client`` the variants are mapped over the cluster's
    workers; each worker process loads the plug-in (``plugin.path``, default
    the package's default library, which must exist on the workers) once.
    """
    import pandas as pd

    if what not in _WHAT:
        raise ValueError(f"what: expected one of {', '.join(_WHAT)}, got {what!r}")
    todo = variants(changes)
    for v in todo:
        case.with_changes(v)  # every variant is checked before anything runs
    if client is None:
        from .case import default_plugin

        p = plugin or default_plugin()
        settings = any(_field(path).split(".")[0] in ("host", "settings")
                       for v in todo for path in v)
        workers = 1 if settings else (threads or os.cpu_count() or 1)
        with ThreadPoolExecutor(max_workers=workers) as pool:
            rows = list(pool.map(lambda v: _row(case, v, what, p), todo))
    else:
        library = plugin.path if plugin is not None else None
        futures = client.map(
            _evaluate,
            [case.data] * len(todo),
            [case.source] * len(todo),
            todo,
            [what] * len(todo),
            [library] * len(todo),
            pure=False,
        )
        rows = client.gather(futures)
    return pd.DataFrame(rows)


def _field(path) -> str:
    """A field path as a dotted text, the column name of its values."""
    return ".".join(map(str, path)) if isinstance(path, tuple) else str(path)


def _row(case: Case, variant: dict, what: str, plugin: Plugin) -> dict:
    row: dict[str, Any] = {_field(path): value for path, value in variant.items()}
    row.update(_WHAT[what](case.with_changes(variant), plugin))
    return row


# On a worker: one Plugin per library path for the life of the process.
_worker_plugins: dict[str | None, Plugin] = {}
_worker_lock = threading.Lock()


def worker_plugin(path: str | None) -> Plugin:
    """The Plugin this process uses for sweep tasks of the library at
    ``path`` (None: the default library), loaded on first use."""
    with _worker_lock:
        if path not in _worker_plugins:
            _worker_plugins[path] = Plugin(path)
        return _worker_plugins[path]


def loaded_worker_plugins() -> int:
    """How many plug-ins this process has loaded for sweep tasks."""
    with _worker_lock:
        return len(_worker_plugins)


def _evaluate(data: dict, source: str | None, variant: dict, what: str, library: str | None):
    return _row(Case.from_dict(data, source), variant, what, worker_plugin(library))
