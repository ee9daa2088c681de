"""The reactor over a catalyst cycle, and cycles over a grid.

    >>> case = hcrkin.Case.load("examples/vgo_reactor.json")
    >>> cycle = case.cycle()
    >>> cycle.run_length
    22.02...
    >>> cycle.points[["t", "inlet_temperature", "heavy_conversion"]]
    >>> case.cycle_sweep({"run_length.end_of_run_temperature.value": [380, 390, 400]})

``Case.cycle`` is ``hcrhost cycle``: the start of run from the reactor at
the case's ``run_length`` target, DEACTC's temperature programme from the
reactor's operating point, the end of run where the programme reaches the
end-of-run temperature, and the reactor solved at each of the programme's
points (docs/run-length.md). ``Case.cycle_sweep`` is ``hcrhost cycle
--vary``: a cycle for every case of a grid, one row each. Both run hcrhost's
own C++ (tools/cycle) and read the JSON document ``hcrhost cycle --json``
prints, so that the numbers are the command's to the bit.
"""

from __future__ import annotations

import copy
import dataclasses
import json
import numbers
import os
from typing import Any, Mapping, Sequence

import pandas as pd

from . import _hcrkin
from .case import Case, study_path
from .plugin import Plugin
from .results import _Checked, _check, outlet_units, with_units

# The outlet quantities a point of the programme reports, by their keys in
# the bed's table (whose units they take).
_POINT_QUANTITIES = ("heavy_conversion", "sulfur_removal", "nitrogen_removal")
# The statuses where the case solved but the cycle has no run length.
_NO_RUN_LENGTH = ("limit_below_start", "limit_not_reached")


@dataclasses.dataclass(repr=False)
class CycleResult(_Checked):
    """A catalyst cycle, as ``hcrhost cycle --json`` reports it.

    ``status`` is the command's key (``"ok"``, ``"limit_below_start"``,
    ``"limit_not_reached"``, ``"target_not_met"``, ``"deactivation_failed"``,
    ``"reactor_failed"``) and ``message`` says why it is not ok;
    ``converged`` is True for ``"ok"``, and ``check()`` raises NotConverged
    otherwise. ``start_temperature``: T_SOR, the reactor inlet temperature
    that meets the start-of-run target (K; NaN when it is not met).
    ``run_length``: the run variable where the programme reaches the
    end-of-run temperature ``limit`` (K), in ``run_unit``; None when there
    is none (the limit at or below the start of run's, not reached, or no
    limit given), ``status`` and ``message`` saying which. ``end_of_run``:
    the search's end (``limit``, ``t``, ``temperature``, ``bracket``,
    ``evaluations``) or None. ``operating``: what the reactor gives DEACTC
    at the start of run (``pressure_pa``, ``catalyst_kg``, ``liquid_kg_h``,
    ``gas_kg_h``, ``liquid_whsv``, ``gas_whsv``). ``points``: the reactor at
    each point of the programme, one row each: ``t``, ``inlet_temperature``,
    ``wabt``, ``bed<b>_outlet_temperature`` (1-based), the heavy conversion,
    sulfur (HDS) and nitrogen removals, ``yield:<cut>`` (wt% of the fresh
    feed, with a products section), ``hydrogen_kmol_h`` and
    ``hydrogen_wt_pct`` consumed, and ``activity`` when asked for; units in
    ``attrs["units"]``. ``deactivation``: DEACTC's programme, one row per
    step (``t_start``, ``temperature_start``, ``slope``, ``temperature_end``,
    ``t_end``), its ``xm``, ``converged`` and ``solves`` in ``attrs``; None
    when DEACTC did not run. ``sensitivities``: with ``Case.cycle(...,
    sensitivities=True)`` or ``params=[...]``, the run length's derivatives
    (``--sensitivities``), one row per parameter: ``parameter``, ``value``,
    ``unit``, ``derivative`` (dt_EOR/dp, in ``run_unit`` per unit of p) and
    ``normalised`` (d ln t_EOR / d ln p), with ``computed``, ``message``
    (why there are no numbers: no end of run) and the bed's ``warnings`` in
    ``attrs``; None when not asked for. ``to_json()``: the command's
    document.
    """

    status: str
    message: str
    converged: bool
    start_temperature: float
    run_length: float | None
    run_unit: str
    limit: float | None
    end_of_run: dict | None
    operating: dict | None
    points: Any
    deactivation: Any
    sensitivities: Any = None
    _document: dict = dataclasses.field(default_factory=dict)

    @property
    def failure(self) -> str:
        """Why the cycle is not ok: ``message``, as other results name it."""
        return self.message

    def to_json(self) -> dict:
        """The document ``hcrhost cycle --json`` prints for the case (a copy)."""
        return copy.deepcopy(self._document)

    def _status(self) -> str:
        if self._good():
            return "converged" + self._detail()
        head = "no run length" if self.status in _NO_RUN_LENGTH else self.status
        reason = " ".join(self.message.split())
        return f"{head}: {reason[:160] + '...' if len(reason) > 163 else reason}"

    def _detail(self) -> str:
        return f", {len(self.points)} points" if self.points is not None else ""

    def _headline(self):
        rows = [("start_temperature", self.start_temperature, "K")]
        if self.limit is not None:
            rows.append(("limit", self.limit, "K"))
        if self.run_length is not None:
            rows.append(("run_length", self.run_length, self.run_unit))
        if self._good() and len(self.points):
            end = self.points.iloc[-1]
            units = self.points.attrs["units"]
            rows += [(f"end {k}", end[k], units.get(k, ""))
                     for k in ("inlet_temperature", "wabt", "heavy_conversion")]
        return rows


def _points(document: dict) -> pd.DataFrame:
    units = {"t": document["run_unit"], "inlet_temperature": "K", "wabt": "K",
             "hydrogen_kmol_h": outlet_units()["hydrogen_consumed"],
             "hydrogen_wt_pct": _hcrkin.YIELD_BASIS, "activity": ""}
    rows = []
    for p in document["points"]:
        if not p["converged"]:
            continue
        row = {"t": p["t"], "inlet_temperature": p["inlet_temperature"], "wabt": p["wabt"]}
        for b, bed in enumerate(p["beds"], 1):
            row[f"bed{b}_outlet_temperature"] = bed["outlet_temperature"]
            units[f"bed{b}_outlet_temperature"] = "K"
        for k in _POINT_QUANTITIES:
            row[k] = p[k]
            units[k] = outlet_units()[k]
        for cut in p["yields"]:
            row[f"yield:{cut['name']}"] = cut["wt_pct"]
            units[f"yield:{cut['name']}"] = _hcrkin.YIELD_BASIS
        row["hydrogen_kmol_h"] = p["hydrogen_consumed"]["kmol_h"]
        row["hydrogen_wt_pct"] = p["hydrogen_consumed"]["wt_pct"]
        if "activity" in p:
            row["activity"] = p["activity"]["factor"]
        rows.append(row)
    return with_units(pd.DataFrame(rows), units)


def _deactivation(document: dict):
    d = document["deactivation"]
    if d is None:
        return None
    frame = pd.DataFrame(d["steps"], columns=["t_start", "temperature_start", "slope",
                                              "temperature_end", "t_end"])
    run = document["run_unit"]
    with_units(frame, {"t_start": run, "t_end": run, "temperature_start": "K",
                       "temperature_end": "K", "slope": f"K per {run}" if run else "K"})
    frame.attrs.update(xm=list(d["xm"]), converged=d["converged"], failure=d["failure"],
                       solves=d["solves"])
    return frame


def _sensitivities(document: dict):
    s = document.get("sensitivities")
    if s is None:
        return None
    frame = pd.DataFrame(
        [(p["name"], p["value"], p["unit"], p["derivative"], p["normalised"])
         for p in s["parameters"]],
        columns=["parameter", "value", "unit", "derivative", "normalised"])
    frame.attrs.update(computed=s["computed"], message=s["message"], run_unit=s["run_unit"],
                       warnings=list(s["warnings"]))
    return frame


def _cycle_result(document: dict) -> CycleResult:
    start = document["start_of_run"]
    eor = document["end_of_run"]
    return CycleResult(
        status=document["status"], message=document["message"],
        converged=document["converged"],
        start_temperature=start["temperature"] if start else float("nan"),
        run_length=eor["t"] if eor else None, run_unit=document["run_unit"],
        limit=document["limit"], end_of_run=copy.deepcopy(eor),
        operating=dict(start["operating_point"]) if start else None,
        points=_points(document), deactivation=_deactivation(document),
        sensitivities=_sensitivities(document), _document=document)


def _with_set(case: Case, changes) -> Case:
    if changes is None:
        return case
    if not isinstance(changes, Mapping):
        raise ValueError("set: expected a mapping of field paths to values")
    return case.with_changes(changes)


def _case_cycle(self: Case, plugin: Plugin | None = None, *, activity: bool = False,
                sensitivities: bool = False, params: Sequence[str] | None = None,
                set: Mapping | None = None, check: bool = False) -> CycleResult:
    """The reactor over a catalyst cycle, as ``hcrhost cycle`` solves it
    (CycleResult). ``set`` changes fields first (``{path: value}``, as
    ``Case.with_changes`` and the command's ``--set`` take them);
    ``activity=True`` also finds, at each point, the factor on every rate
    multiplier that holds the start-of-run target (``--activity``);
    ``sensitivities=True`` the run length's derivatives by the command's
    default parameters, ``params`` by those named as ``--param`` names them
    (``"reactions[10].multiplier"``, ``"deactivation.activation_energy"``,
    ``"run_length.end_of_run_temperature"``). A case
    the command refuses (no run_length or deactivation section, a target its
    freed input cannot move) raises ValueError with the command's message; a
    cycle without a run length is a result, ``run_length`` None."""
    case = _with_set(self, set)
    p = case._plugin(plugin)
    if params is not None and (isinstance(params, (str, bytes)) or
                               not all(isinstance(n, str) for n in params)):
        raise ValueError("params: expected a list of parameter names")
    text = _hcrkin.cycle(p._calls, case._case, bool(activity), p.path, bool(sensitivities),
                         list(params or []))
    return _check(_cycle_result(json.loads(text)), check)


def _case_cycle_sweep(self: Case, vary: Mapping[Any, Sequence[float]], *,
                      threads: int | None = None, plugin: Plugin | None = None,
                      set: Mapping | None = None) -> pd.DataFrame:
    """A catalyst cycle for every case of a grid, as ``hcrhost cycle --vary``
    solves them: ``vary`` maps field paths to lists of numbers, every
    combination a case (the last path varying fastest), on ``threads``
    threads (default: the machine's cores) sharing one plug-in. One row per
    case: ``case``, the varied fields, ``start_temperature`` (K),
    ``run_length`` (NaN where the cycle has none), ``end_conversion``,
    ``end_wabt`` (K) and ``end_hydrogen_kmol_h`` at the programme's end,
    ``status`` and ``message`` (why there is no run length); units in
    ``attrs["units"]``, the run's unit in ``attrs["run_unit"]``."""
    case = _with_set(self, set)
    if not isinstance(vary, Mapping) or not vary:
        raise ValueError("vary: expected a mapping of field paths to lists of numbers")
    axes = []
    for path, values in vary.items():
        where = study_path(case.data, path)
        if isinstance(values, (str, bytes)) or not isinstance(values, Sequence) and not hasattr(
                values, "tolist"):
            raise ValueError(f"vary: {where}: expected a list of numbers")
        values = list(values.tolist() if hasattr(values, "tolist") else values)
        if any(isinstance(v, bool) or not isinstance(v, numbers.Real) for v in values):
            raise ValueError(f"vary: {where}: expected a list of numbers")
        axes.append((where, [float(v) for v in values]))
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int)
                                or threads < 1):
        raise ValueError(f"threads: expected a whole number of at least 1, got {threads!r}")
    count = threads if threads is not None else os.cpu_count() or 1
    p = case._plugin(plugin)
    document = json.loads(_hcrkin.cycle_sweep(p._calls, case._case, axes, int(count), p.path))
    rows = []
    for r in document["rows"]:
        row = {"case": r["index"], **r["values"]}
        for k in ("start_temperature", "run_length", "end_conversion", "end_wabt",
                  "end_hydrogen_kmol_h"):
            row[k] = float("nan") if r[k] is None else r[k]
        row.update(status=r["status"], message=r["message"])
        rows.append(row)
    frame = pd.DataFrame(rows)
    with_units(frame, {"start_temperature": "K", "run_length": document["run_unit"],
                       "end_conversion": outlet_units()["heavy_conversion"], "end_wabt": "K",
                       "end_hydrogen_kmol_h": outlet_units()["hydrogen_consumed"]})
    frame.attrs["run_unit"] = document["run_unit"]
    return frame


# The cycle builds on cases: the methods are given to Case here rather than
# Case importing this module.
Case.cycle = _case_cycle
Case.cycle_sweep = _case_cycle_sweep
