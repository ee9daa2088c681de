"""Sweeps: one case solved for many variants, on local threads or over a
Dask cluster.

    >>> rows = hcrkin.sweep(case, {"stream.pressure.value": [120.0, 150.0, 180.0]})
    >>> from dask.distributed import Client
    >>> rows = hcrkin.sweep(case, {"stream.pressure.value": [120.0, 150.0]}, client=Client())

A bed sweep (``what="bed"``, the default) is hcrhost sweep's: every variant
sets numeric fields of the case's document, the case and its bed are read
and checked again, the bed is solved from its feed, and the row holds the
same numbers as the row ``hcrhost sweep`` writes for that case (tools/study
makes both). The other kinds solve the reactor block or the light-ends
split of each variant (``Case.with_changes``). The rows are the same
whichever way the sweep runs: every variant is solved by the same code from
the same inputs, without warm starts.
"""

from __future__ import annotations

import itertools
import numbers
import os
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Mapping, Sequence

from . import _hcrkin, metadata
from .case import Case, default_plugin, design_targets, study_path
from .plugin import Plugin
from .results import BLOCK, outlet_units, with_units

# What a sweep of the reactor block or the light-ends split evaluates for
# every variant, and the flat row it makes.
_WHAT = {
    "block": lambda case, plugin: case.solve_block(plugin).row(),
    "light_ends": lambda case, plugin: {
        "ok": (r := case.light_ends(plugin)).ok,
        **dict(zip(r.fractions["name"], r.fractions["fraction"])),
    },
}
KINDS = ("bed", *_WHAT)


def variants(changes) -> list[dict]:
    """The variants of a sweep: a mapping of field paths to lists of values
    gives every combination (the last path varying fastest); a list of
    mappings gives those variants as they are."""
    limit = _hcrkin.MAX_STUDY_CASES
    if isinstance(changes, Mapping):
        paths = list(changes)
        count = 1
        for p in paths:
            if isinstance(changes[p], (str, bytes)) or not isinstance(changes[p], Sequence):
                raise ValueError(f"changes: {_shown(p)}: expected a list of values")
            count *= len(changes[p])
        # The count is known from the lengths: checked before any variant is made.
        if count > limit:
            raise ValueError(f"changes: {count} variants, more than the {limit} a sweep may have")
        return [dict(zip(paths, combo)) for combo in itertools.product(*changes.values())]
    if isinstance(changes, Sequence) and all(isinstance(c, Mapping) for c in changes):
        if len(changes) > limit:
            raise ValueError(f"changes: {len(changes)} variants, more than the {limit} a sweep "
                             "may have")
        return [dict(c) for c in changes]
    raise ValueError("changes: expected a mapping of field paths to lists of values, or a list "
                     "of mappings of field paths to values")


def _shown(text, limit: int = 200) -> str:
    """A text from the caller as a message shows it: its repr, cut."""
    r = repr(text)
    return r if len(r) <= limit else r[: limit - 3] + "..."


def sweep(
    case: Case,
    changes,
    *,
    what: str = "bed",
    client=None,
    plugin: Plugin | None = None,
    threads: int | None = None,
    stages: int | None = None,
    specifications=None,
):
    """Solves every variant of ``case`` and returns a pandas DataFrame with
    one row per variant.

    ``what="bed"``: the columns of ``hcrhost sweep``: ``case`` (the
    variant's index), the changed fields, ``converged``, ``iterations``,
    V(19) to V(25) at the outlet by the block's names, the heavy conversion,
    the sulfur and nitrogen removals, the hydrogen consumed (kmol/h, kg/h),
    the mass closure (NaN for a bed that did not converge), each bed's
    ``beds[b].inlet_temperature``, ``.outlet_temperature``,
    ``.temperature_rise`` and ``.wabt`` and the reactor's ``wabt`` (K), one
    ``yield:CUT`` per cut of a case with a products section (wt% of the
    fresh feed), where the case has them the deactivation run's (``deactivation_converged``,
    ``start_of_run_temperature``, ``end_of_run_temperature``, K) and the
    light-ends split's (``light_ends_ok``, ``frac_1`` to ``frac_98``), and ``failure``
    (empty when converged, else the reason; a refused variant is a failed
    row, as in hcrhost sweep). The changed fields must be numbers; paths may
    be written as hcrhost sweep writes them (``reactions[2].multiplier``) or
    as ``Case.with_changes`` takes them. ``stages`` overrides every bed's
    stage count. Each bed holds the case's design targets and then
    ``specifications`` (as ``Case.solve_bed`` takes them, as hcrhost sweep's
    ``--spec``/``--free``), and a row gives each freed input's solved value
    in the column ``solved:<path>`` (after the outlet quantities, its unit
    in ``attrs``); a variant that changes a freed input raises ValueError
    naming both.

    ``what="block"`` or ``"light_ends"``: the changed fields, then the
    block's variables and rates, or the split fractions.

    Without ``client`` the variants run on a pool of ``threads`` threads
    (default: the machine's cores) sharing ``plugin`` (default: the
    process's); the solves release the interpreter lock. Host settings are
    process-wide, so block and light-ends variants that change ``host`` or
    ``settings`` fields run one after the other (a bed sweep, like hcrhost
    sweep, works in the base case's host settings). With a
    ``dask.distributed.Client`` the variants are mapped over the cluster's
    workers; each worker process loads the plug-in (``plugin.path``, default
    the package's default library, which must exist on the workers) once.
    """
    import pandas as pd

    if what not in KINDS:
        raise ValueError(f"what: expected one of {', '.join(KINDS)}, got {what!r}")
    todo = variants(changes)
    targets = design_targets(specifications)
    if what == "bed":
        todo = [_bed_variant(case, v) for v in todo]
    else:
        if stages is not None:
            raise ValueError("stages: only a bed sweep has stages")
        if targets:
            raise ValueError("specifications: only a bed sweep holds design targets")
        for v in todo:
            case.with_changes(v)  # every variant is checked before anything runs
    library = plugin.path if plugin is not None else None
    if client is None:
        p = plugin or default_plugin()
        if what == "bed":
            case.apply_host_settings()
            settings = False
        else:
            settings = any(_field(path).split(".")[0] in ("host", "settings")
                           for v in todo for path in v)
        workers = 1 if settings else (threads or os.cpu_count() or 1)
        if what == "bed":
            rows, units = _bed_rows(case, todo, p, stages, workers, targets)
        else:
            with ThreadPoolExecutor(max_workers=workers) as pool:
                rows = list(pool.map(lambda v: _row(case, v, what, p), todo))
    else:
        n = len(todo)
        if what == "bed":
            futures = client.map(_evaluate_bed, [case.data] * n, [case.source] * n,
                                 list(range(n)), todo, [library] * n, [stages] * n,
                                 [targets] * n, pure=False)
        else:
            futures = client.map(_evaluate, [case.data] * n, [case.source] * n, todo,
                                 [what] * n, [library] * n, pure=False)
        rows = _gathered(client, futures, todo)
        if what == "bed":
            units = {}
            for row in rows:
                units.update(row.pop(_UNITS_KEY, {}))
    table = pd.DataFrame(rows)
    if what == "bed" and len(table.columns):
        # Variants that set different fields: every field's column after
        # the case index, in the order the fields first appear.
        fields = list(dict.fromkeys(column for v in todo for column, _, _ in v))
        rest = [c for c in table.columns if c not in fields and c != "case"]
        table = table[["case", *fields, *rest]]
    return with_units(table, {**_sweep_units(what), **(units if what == "bed" else {})})


class LostPoints(RuntimeError):
    """Variants of a sweep on a cluster that gave no row: their tasks
    failed, or the workers running them died more often than the scheduler
    retries a task (``distributed.scheduler.allowed-failures``). ``points``
    lists their indices in the sweep, ``reasons`` what became of each."""

    def __init__(self, points: list[int], variants: list, reasons: list[str]):
        self.points, self.variants, self.reasons = points, variants, reasons
        shown = "; ".join(f"{i} ({_shown_variant(v)}): {why}"
                          for i, v, why in zip(points, variants, reasons))
        super().__init__(f"sweep: {len(points)} of the variants gave no row: {shown}")

    def __reduce__(self):
        return (type(self), (self.points, self.variants, self.reasons))


def _shown_variant(variant) -> str:
    pairs = ((c, v) for c, _, v in variant) if isinstance(variant, list) else variant.items()
    return ", ".join(f"{_field(c)}={v!r}" for c, v in pairs)


def _gathered(client, futures, todo) -> list[dict]:
    """The rows of the futures, in order. A worker that dies is the
    scheduler's to deal with: it runs the worker's tasks again elsewhere, so
    every row is the solve of its variant; a task it gives up on (or one that
    raised) ends the sweep with LostPoints naming every such variant, never a
    shorter table."""
    import distributed

    distributed.wait(futures)
    lost = [i for i, f in enumerate(futures) if f.status != "finished"]
    if lost:
        reasons = []
        for i in lost:
            try:
                error = futures[i].exception()
                reasons.append(f"{type(error).__name__}: {error}")
            except Exception as e:  # a cancelled future has no exception to give
                reasons.append(f"{futures[i].status} ({type(e).__name__})")
        raise LostPoints(lost, [todo[i] for i in lost], reasons)
    rows = client.gather(futures)
    if len(rows) != len(todo):
        raise LostPoints([], [], [f"{len(rows)} rows for {len(todo)} variants"])
    return rows


def _sweep_units(what: str) -> dict:
    """The units of a sweep's columns: the outlet quantities' (bed rows) or
    the block variables' (block rows), by the names the columns have."""
    if what == "bed":
        return outlet_units()
    if what == "block":
        return {v["name"]: v["unit"] for v in metadata.export(BLOCK)["variables"]
                if v["symbol"].startswith("V(")}
    return {}


def _field(path) -> str:
    """A field path as a dotted text, the column name of its values."""
    return ".".join(map(str, path)) if isinstance(path, tuple) else str(path)


def _row(case: Case, variant: dict, what: str, plugin: Plugin) -> dict:
    row: dict[str, Any] = {_field(path): value for path, value in variant.items()}
    row.update(_WHAT[what](case.with_changes(variant), plugin))
    return row


def _bed_variant(case: Case, variant: dict) -> list[tuple[str, str, float]]:
    """A bed sweep's variant as (column, path as hcrhost sweep writes it,
    value), each path checked on the case as hcrhost sweep checks its varied
    fields."""
    out = []
    for path, value in variant.items():
        column = _field(path)
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise ValueError(f"changes: {_shown(column)}: a bed sweep sets numbers, got "
                             f"{_shown(value)}")
        where = study_path(case.data, path)
        if any(where == seen for _, seen, _ in out):
            raise ValueError(f"changes: {_shown(column)}: the field is changed twice in one "
                             "variant")
        _hcrkin.check_study_path(case._case, where, float(value))
        out.append((column, where, float(value)))
    return out


# A worker's bed row carries its figure columns' units under this key, taken
# out before the rows become a table.
_UNITS_KEY = "\0units"


def _bed_rows(case: Case, todo, plugin: Plugin, stages, threads: int,
              targets) -> tuple[list[dict], dict]:
    """The rows of a bed sweep's variants, solved as hcrhost sweep solves a
    sweep: the variants that set the same fields form one study, whose
    cases run on ``threads`` threads of hcrhost's own pool (which also calls
    the user models one at a time and runs each distinct model input once)."""
    rows: list[dict | None] = [None] * len(todo)
    units: dict = {}
    studies: dict[tuple, list[int]] = {}
    for index, variant in enumerate(todo):
        studies.setdefault(tuple(where for _, where, _ in variant), []).append(index)
    for paths, indices in studies.items():
        got = _hcrkin.study_rows(plugin._calls, case._case, list(paths),
                                 [[value for _, _, value in todo[i]] for i in indices], stages,
                                 threads, targets)
        for index, row in zip(indices, got):
            rows[index] = _bed_columns(index, todo[index], row)
            units.update(row.figure_units)
    return rows, units


def _bed_row(case: Case, index: int, variant, plugin: Plugin, stages, targets) -> dict:
    (row,) = _hcrkin.study_rows(plugin._calls, case._case, [w for _, w, _ in variant],
                                [[v for _, _, v in variant]], stages, 1, targets)
    return {**_bed_columns(index, variant, row), _UNITS_KEY: dict(row.figure_units)}


def _bed_columns(index: int, variant, row) -> dict:
    """A row (hcrhost's study row, bound) as hcrhost sweep writes it, in the
    same columns and order: the variant's index and fields, then the row's
    cells as tools/study makes them for hcrhost sweep (``row_cells``)."""
    out: dict[str, Any] = {"case": index}
    out.update((column, value) for column, _, value in variant)
    out.update(row.cells)
    return out


# On a worker: one Plugin per library path for the life of the process.
_worker_plugins: dict[str | None, Plugin] = {}
_worker_lock = threading.Lock()


def worker_plugin(path: str | None) -> Plugin:
    """The Plugin this process uses for sweep tasks of the library at
    ``path`` (None: the default library), loaded on first use."""
    with _worker_lock:
        if path not in _worker_plugins or _worker_plugins[path].closed:
            _worker_plugins[path] = Plugin(path)
        return _worker_plugins[path]


def loaded_worker_plugins() -> int:
    """How many plug-ins this process has loaded for sweep tasks."""
    with _worker_lock:
        return len(_worker_plugins)


def _evaluate(data: dict, source: str | None, variant: dict, what: str, library: str | None):
    return _row(Case.from_dict(data, source), variant, what, worker_plugin(library))


def _evaluate_bed(data: dict, source: str | None, index: int, variant, library: str | None,
                  stages, targets=()):
    case = Case.from_dict(data, source)
    case.apply_host_settings()
    return _bed_row(case, index, variant, worker_plugin(library), stages, list(targets))


def _case_sweep(self, changes, *, what: str = "bed", client=None, plugin=None, threads=None,
                stages=None, specifications=None):
    """``hcrkin.sweep(self, changes, ...)``."""
    return sweep(self, changes, what=what, client=client, plugin=plugin, threads=threads,
                 stages=stages, specifications=specifications)


# Case.sweep: the sweeps build on cases, so the method is given to Case here
# rather than Case importing this module.
Case.sweep = _case_sweep
