"""What the solvers return: one dataclass per result, numbers by the
library's variable names and the bed's outlet quantities by their keys
(pandas DataFrames for profiles and tables), with ``converged`` (or ``ok``),
``failure`` and ``check()``. The Case methods make them from the C++ results
of hcrhost's solvers, bound read-only (``_block_result`` and the like read
their fields); this module imports nothing of the package's other modules
but the compiled part and the library's description."""

from __future__ import annotations

import dataclasses
import html
import math
from typing import Any

import numpy as np

from . import _hcrkin, metadata

BLOCK = "QW_HCR_UKINGEQN"

# The bed's outlet quantities (C++'s table, bed/quantities.h), in the order of
# hcrhost sweep's columns: key, head, label, unit, the names data files
# gave them before, whether they have a derivative.
OUTLET_QUANTITIES = tuple(_hcrkin.OUTLET_QUANTITIES)
# The columns of the Newton histories, as ``hcrhost run --json`` lists them.
_NEWTON_COLUMNS = ("iteration", "residual_norm", "residual_max", "scaled_residual", "step",
                   "damping")
_BED_NEWTON_COLUMNS = ("iteration", "residual", "residual_rms", "step", "step_rms", "damping",
                       "contraction", "trials")


def with_units(frame, units: dict):
    """``frame`` (a DataFrame or a Series) with ``attrs["units"]``: the unit
    of each of its columns (of each entry, for a Series) that has one in
    ``units``, "" for a number without a unit."""
    names = frame.index if getattr(frame, "ndim", 2) == 1 else frame.columns
    frame.attrs["units"] = {n: units[n] for n in names if n in units}
    return frame


def outlet_units() -> dict:
    """The unit of every outlet quantity by its key (bed/quantities.h)."""
    return {q.key: q.unit for q in OUTLET_QUANTITIES}


# The host's molar flow unit, that of every component flow C(j), as the
# table gives it for the hydrogen consumed.
_FLOW_UNIT = outlet_units()["hydrogen_consumed"]


def _records(items, columns) -> list[dict]:
    """Bound C++ records as dicts of the given fields, in that order."""
    return [{c: getattr(item, c) for c in columns} for item in items]

class NotConverged(RuntimeError):
    """A solve that did not converge, raised when the caller asks for it
    (``check=True`` or ``result.check()``); the message is the solver's
    reason."""


def _check(result, check: bool):
    if check:
        result.check()
    return result


def _unit_of(key: str) -> str:
    """The unit of an outlet quantity, from the bed's table."""
    return next((q.unit for q in OUTLET_QUANTITIES if q.key == key), "")


def _number(value) -> str:
    if isinstance(value, (bool, np.bool_)):
        return str(bool(value))
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return f"{float(value):.6g}"
    return str(value)


# A failure is shown in a repr cut to this many characters (the whole text
# is in ``failure``).
_SHOWN_FAILURE = 160


class _Checked:
    """What every result has: ``converged`` (or ``ok``), ``failure`` and
    ``check()``, which raises NotConverged with the failure; a short repr
    (what it is, whether it converged, the headline numbers with their
    units) and a small HTML table for notebooks, both from ``_headline()``."""

    def check(self):
        if not self._good():
            raise NotConverged(self.failure or "did not converge")
        return self

    def _good(self) -> bool:
        return bool(getattr(self, "converged", getattr(self, "ok", False)))

    def _status(self) -> str:
        """"converged ..." or "did not converge: reason", one line."""
        if self._good():
            return "converged" + self._detail()
        reason = " ".join((self.failure or "").split())
        if len(reason) > _SHOWN_FAILURE:
            reason = reason[: _SHOWN_FAILURE - 3] + "..."
        return "did not converge" + self._detail() + (f": {reason}" if reason else "")

    def _detail(self) -> str:
        return ""

    def _headline(self) -> list[tuple[str, Any, str]]:
        """(name, value, unit) of the numbers a reader looks at first."""
        return []

    def __repr__(self) -> str:
        rows = self._headline()
        width = max((len(n) for n, _, _ in rows), default=0)
        lines = [f"<hcrkin.{type(self).__name__}: {self._status()}>"]
        lines += [f"  {n:<{width}}  {_number(v)}{' ' + u if u else ''}" for n, v, u in rows]
        return "\n".join(lines)

    def _repr_html_(self) -> str:
        e = html.escape
        rows = "".join(
            f"<tr><th style=\"text-align:left\">{e(n)}</th><td>{e(_number(v))}</td>"
            f"<td>{e(u)}</td></tr>"
            for n, v, u in self._headline()
        )
        return (f"<table><caption>hcrkin.{e(type(self).__name__)}: {e(self._status())}"
                f"</caption>{rows}</table>")


@dataclasses.dataclass(repr=False)
class BlockResult(_Checked):
    """A solved reactor block.

    ``variables``: DataFrame indexed by the variables' names in the library's
    description (``inhibition_1`` ... ``liquid_per_pressure``), with the
    symbol, the value and the unit. ``rates``: one row per reaction.
    ``iterations``: the Newton history from the 'I' point (the columns of
    ``hcrhost run --json``); ``solves`` every solve hcrhost made; ``x``
    hcrhost's variable vector at the solution (its layout, with other
    units' variables); ``problem`` the block laid out for other solvers.
    """

    converged: bool
    failure: str
    structure_entries: int
    unknown_entries: int
    initial_max_residual: float
    variables: Any
    rates: Any
    iterations: Any
    solves: list
    others_untouched: bool
    x: np.ndarray
    problem: Any  # case.BlockProblem

    def _detail(self) -> str:
        h = self.iterations
        done = int(h["iteration"].iloc[-1]) if len(h) and "iteration" in h else 0
        return f" in {done} Newton iterations"

    def _headline(self):
        v = self.variables
        # The liquid's properties leaving the block, as the bed names them.
        return [(n, v.loc[n, "value"], v.loc[n, "unit"])
                for n in (q.key for q in OUTLET_QUANTITIES) if n in v.index]

    @property
    def v(self) -> np.ndarray:
        """V(1..25) as an array (v[0] is V(1))."""
        return self.variables["value"].to_numpy()

    def row(self) -> dict:
        """One flat row: converged, the 25 variables by name, each rate."""
        out = {"converged": self.converged}
        out.update(zip(self.variables.index, self.variables["value"]))
        for number, rate in zip(self.rates["number"], self.rates["rate"]):
            out[f"rate_{number}"] = rate
        return out


def _block_result(r, problem) -> BlockResult:
    import pandas as pd

    units = {
        var["name"]: (var["symbol"], var["unit"])
        for var in metadata.export(BLOCK)["variables"]
        if var["symbol"].startswith("V(")
    }
    variables = pd.DataFrame(
        {
            "symbol": [units[n][0] for n in problem.names],
            "value": r.v,
            "unit": [units[n][1] for n in problem.names],
        },
        index=pd.Index(problem.names, name="name"),
    )
    columns = ["number", "group", "form", "reactant", "exponent_component", "product", "rate"]
    solves = [{"start": s.start, "converged": s.newton.converged, "failure": s.newton.failure,
               "iterations": _records(s.newton.history, _NEWTON_COLUMNS)} for s in r.solves]
    return BlockResult(
        converged=bool(r.converged),
        failure="; ".join(s["failure"] for s in solves if s["failure"]),
        structure_entries=int(r.structure_entries),
        unknown_entries=int(r.unknown_entries),
        initial_max_residual=float(r.initial_max_residual),
        variables=variables,
        rates=pd.DataFrame(_records(r.rates, columns), columns=columns),
        iterations=pd.DataFrame(solves[0]["iterations"]),
        solves=solves,
        others_untouched=bool(r.others_untouched),
        x=r.x,
        problem=problem,
    )


# ---- The reactor bed ---------------------------------------------------------

@dataclasses.dataclass(repr=False)
class BedResult(_Checked):
    """A solved reactor bed.

    Scalars at the outlet (NaN when the bed did not converge):
    ``heavy_conversion``, ``sulfur_removal``, ``nitrogen_removal``
    (fractions), ``hydrogen_consumed`` (kmol/h), ``hydrogen_consumed_mass``
    (kg/h), ``mass_closure``; ``outlet``: V(19) to V(25) leaving the bed, a
    Series by the block's variable names (None when not converged);
    ``profile``: one row per point along the bed (the inlet, then every
    stage's outlet) with the catalyst fraction and amount, V(19) to V(25),
    the heavy conversion and the hydrogen, hydrogen sulfide and ammonia
    flows; ``profile_flows`` every component flow C(j) at the same points.
    The profile's ``temperature_K``, ``pressure_Pa`` and ``bed`` (1-based)
    give each point's temperature, pressure and bed, as run's profile CSV
    names them. ``beds``: one row per bed of the reactor (index ``bed``,
    1-based) with the figures of ``hcrhost run --json``'s ``bed.beds``;
    ``wabt`` the reactor's weighted-average bed temperature (K), the beds'
    WABT weighted by their catalyst. ``yields``: when the case has a
    ``products`` section, the reactor outlet's yields by cut (index ``cut``:
    its ``components``, ``kg_h``, ``wt_pct`` of the fresh feed), computed as
    run computes them (every quench as treat gas, the light-ends split where
    the case has one), with ``attrs`` ``fresh_feed_kg_h``, ``total_wt_pct``,
    ``hydrogen_consumed`` (``kmol_h``, ``kg_h``, ``wt_pct``, ``Nm3_per_m3``,
    the last None without the feed's density), ``feed_density_kg_m3`` and
    ``light_ends_split_applied``; None for a case without products, a bed
    that did not converge or a light-ends split that failed (run fails then).
    ``bed_yields``: the same yields at each bed's outlet (before the quench
    after it; ``hcrhost run --json``'s ``bed.beds[b].yields``), one row per bed
    (index ``bed``, 1-based), a column per cut and ``hydrogen_consumed``, wt%
    of the fresh feed; the last bed's are the reactor's.
    ``specifications``: each design target the solve held (the
    case's, then the ``specifications`` asked for), a dict with the keys of
    ``hcrhost run --json``'s ``bed.specifications``: ``quantity``, ``unit``,
    ``target``, ``achieved``, ``free`` (the field path freed), ``value``
    (its solved value) and ``value_unit``; the freed inputs' values are also
    those of ``catalyst_amount`` and ``temperature``.
    ``iterations``: Newton iterations taken; ``history``: one row per
    iteration as ``hcrhost run --json`` lists them. A bed that did not
    converge has ``converged`` False, the reason in ``failure`` and no
    profile; ``check()`` raises NotConverged.
    """

    converged: bool
    failure: str
    iterations: int
    heavy_conversion: float
    sulfur_removal: float
    nitrogen_removal: float
    hydrogen_consumed: float
    hydrogen_consumed_mass: float
    mass_closure: float
    outlet: Any
    outlet_flows: np.ndarray | None
    inlet: Any
    profile: Any
    profile_flows: Any
    units: dict
    history: Any
    warnings: list
    stages: int  # the finite elements of the scheme
    scheme: str  # "backward_euler", "radau2", "radau3" (docs/bed.md)
    catalyst_amount: float  # t
    temperature: float  # K
    others_untouched: bool
    statistics: dict
    beds: Any = None
    wabt: float = math.nan  # K
    yields: Any = None
    specifications: list = dataclasses.field(default_factory=list)
    bed_yields: Any = None

    def _detail(self) -> str:
        return f" in {self.iterations} iterations ({self.scheme}, {self.stages} stages)"

    def _headline(self):
        keys = ("heavy_conversion", "sulfur_removal", "nitrogen_removal", "hydrogen_consumed",
                "hydrogen_consumed_mass", "mass_closure")
        rows = [(k, getattr(self, k), _unit_of(k)) for k in keys]
        if self.beds is not None and len(self.beds) > 1:
            # A reactor of several beds: how many, and its WABT.
            rows += [("beds", len(self.beds), ""), ("wabt", self.wabt, _BED_UNITS["wabt"])]
        return rows


# The figures of each bed (C++'s table, bed/quantities.h): key, label, unit.
BED_FIGURES = tuple(_hcrkin.BED_FIGURES)
_BED_UNITS = {f.key: f.unit for f in BED_FIGURES}


def _beds_frame(s):
    import pandas as pd

    beds = pd.DataFrame(list(s.beds), columns=[f.key for f in BED_FIGURES])
    beds.index = pd.RangeIndex(1, len(beds) + 1, name="bed")
    return with_units(beds, _BED_UNITS)


def _bed_yields_frame(s):
    """The yields by cut at each bed's outlet: one row per bed (index
    ``bed``, 1-based), one column per cut and ``hydrogen_consumed``, all in
    wt% of the fresh feed; None without them."""
    import pandas as pd

    by_bed = list(s.bed_yields)
    if not by_bed:
        return None
    rows = [{**{c.name: c.wt_pct for c in y.cuts}, "hydrogen_consumed": y.hydrogen_wt_pct}
            for y in by_bed]
    frame = pd.DataFrame(rows, index=pd.RangeIndex(1, len(rows) + 1, name="bed"))
    return with_units(frame, dict.fromkeys(frame.columns, _hcrkin.YIELD_BASIS))


def _yields_frame(s):
    """The yields by cut as a DataFrame, the hydrogen consumed and the feed's
    figures in attrs; None without them."""
    import pandas as pd

    y = s.yields
    if y is None:
        return None
    frame = pd.DataFrame(
        {"components": [list(c) for c in s.cut_components],
         "kg_h": [c.kg_h for c in y.cuts],
         "wt_pct": [c.wt_pct for c in y.cuts]},
        index=pd.Index([c.name for c in y.cuts], name="cut"),
    )
    with_units(frame, {"components": "", "kg_h": "kg/h", "wt_pct": _hcrkin.YIELD_BASIS})
    frame.attrs.update(
        fresh_feed_kg_h=y.fresh_feed_kg_h,
        total_wt_pct=y.total_wt_pct,
        hydrogen_consumed={"kmol_h": y.hydrogen_kmol_h, "kg_h": y.hydrogen_kg_h,
                           "wt_pct": y.hydrogen_wt_pct, "Nm3_per_m3": y.hydrogen_nm3_per_m3},
        feed_density_kg_m3=y.feed_density_kg_m3,
        light_ends_split_applied=bool(y.split_applied),
    )
    return frame


def _bed_result(s) -> BedResult:
    import pandas as pd

    inlet = s.inlet
    names = [q.key for q in OUTLET_QUANTITIES[: len(inlet)]]
    units = {q.key: q.unit for q in OUTLET_QUANTITIES}
    profile = s.profile
    points = len(profile["catalyst_fraction"])
    columns: dict[str, Any] = {
        "stage": profile["stage"],
        "point": profile["point"],
        "catalyst_fraction": profile["catalyst_fraction"],
        "catalyst_t": profile["catalyst_fraction"] * s.catalyst,
    }
    for k, name in enumerate(names):
        columns[name] = profile["liquid"][:, k]
    columns["heavy_conversion"] = profile["heavy_conversion"]
    flows = profile["flows"]
    for name, component in _hcrkin.NAMED_COMPONENTS.items():
        columns[name] = flows[:, component - 1] if points else np.zeros(0)
    columns["temperature_K"] = profile["temperature"]
    columns["pressure_Pa"] = profile["pressure"]
    columns["bed"] = profile["bed"]
    table = pd.DataFrame(columns)
    flow_table = pd.DataFrame(
        flows, columns=[f"C({j})" for j in range(1, int(s.components) + 1)]
    )
    flow_table.insert(0, "stage", profile["stage"])
    table_units = {"stage": "", "point": "", "catalyst_fraction": "", "catalyst_t": "t",
                   **{n: units[n] for n in names}, "heavy_conversion": units["heavy_conversion"],
                   **{n: _FLOW_UNIT for n in _hcrkin.NAMED_COMPONENTS},
                   "temperature_K": "K", "pressure_Pa": "Pa", "bed": ""}
    with_units(table, table_units)
    with_units(flow_table, {"stage": "", **{c: _FLOW_UNIT for c in flow_table.columns[1:]}})
    o = s.outlet
    # The outlet's quantities by key; NaN for a bed that did not converge.
    at = ({k: float(v) for k, v in zip(units, o.quantities)} if o is not None
          else dict.fromkeys(units, math.nan))
    history = s.history
    return BedResult(
        converged=bool(s.converged),
        failure=s.failure,
        iterations=int(history[-1].iteration) if history else 0,
        heavy_conversion=at["heavy_conversion"],
        sulfur_removal=at["sulfur_removal"],
        nitrogen_removal=at["nitrogen_removal"],
        hydrogen_consumed=at["hydrogen_consumed"],
        hydrogen_consumed_mass=at["hydrogen_consumed_mass"],
        mass_closure=at["mass_closure"],
        outlet=(with_units(pd.Series(o.liquid, index=names, name="outlet"), units)
                if o is not None else None),
        outlet_flows=o.flows if o is not None else None,
        inlet=with_units(pd.Series(inlet, index=names, name="inlet"), units),
        profile=table,
        profile_flows=flow_table,
        units=table_units,
        history=pd.DataFrame(_records(history, _BED_NEWTON_COLUMNS)),
        warnings=list(s.warnings),
        stages=int(s.stages),
        scheme=str(s.scheme),
        catalyst_amount=float(s.catalyst),
        temperature=float(s.temperature),
        others_untouched=bool(s.others_untouched),
        statistics=s.statistics.as_dict(),
        beds=_beds_frame(s),
        wabt=float(s.wabt),
        yields=_yields_frame(s),
        specifications=[dict(d) for d in s.specifications],
        bed_yields=_bed_yields_frame(s),
    )


# ---- The user models ---------------------------------------------------------


@dataclasses.dataclass(repr=False)
class DeactivationRun(_Checked):
    """DEACTC's catalyst deactivation run as hcrhost run solves it:
    ``start_temperature`` XM(2) and ``end_temperature`` XM(6) in K, ``xm``
    every input XM(1..45) at the solution (``xm[0]`` is XM(1)), ``steps``
    the integration steps (DataFrame), ``end`` the run variable and
    temperature after the last step, ``iterations`` the Newton history."""

    converged: bool
    failure: str
    start_temperature: float
    end_temperature: float
    start_terms: tuple
    run_totals: tuple
    end: dict
    xm: np.ndarray
    steps: Any
    iterations: Any
    max_residual: float
    evaluations: int
    incidence_entries: int
    column_groups: int

    def _detail(self) -> str:
        return f" in {len(self.steps)} steps"

    def _headline(self):
        return [("start_temperature", self.start_temperature, "K"),
                ("end_temperature", self.end_temperature, "K"),
                ("max_residual", self.max_residual, "")]


def _deactivation_run(r) -> DeactivationRun:
    import pandas as pd

    xm = np.asarray(r.xm)

    def at(i):
        return float(xm[i - 1]) if len(xm) >= i else math.nan

    steps = ["t_start", "temperature_start", "slope", "temperature_end", "t_end"]
    return DeactivationRun(
        converged=bool(r.converged),
        failure=r.failure,
        start_temperature=at(2),
        end_temperature=at(6),
        start_terms=(at(3), at(4)),
        run_totals=(at(1), at(19)),
        end={"t": at(_hcrkin.END_RUN_VARIABLE_INPUT),
             "temperature": at(_hcrkin.END_TEMPERATURE_INPUT)},
        xm=xm,
        steps=pd.DataFrame(_records(r.steps, steps), columns=steps),
        iterations=pd.DataFrame(_records(r.newton.history, _NEWTON_COLUMNS)),
        max_residual=float(r.max_residual),
        evaluations=int(r.evaluations),
        incidence_entries=int(r.incidence_entries),
        column_groups=int(r.column_groups),
    )


@dataclasses.dataclass(repr=False)
class LightEnds(_Checked):
    """HCRLTEND's split fractions: ``fractions`` (DataFrame indexed by the
    fraction number k, with the name of its residual and its group),
    ``groups`` (first, last, the group it repeats, the sum of its
    fractions), the largest residual at the fractions, and ``ok`` when every
    fraction is finite and every group sums to 1 within 1e-12."""

    ok: bool
    failure: str
    fractions: Any
    groups: Any
    max_residual: float

    def _status(self) -> str:
        return "ok" if self.ok else super()._status().replace("did not converge", "not ok", 1)

    def _headline(self):
        count = (lambda t: 0 if t is None else len(t))
        return [("fractions", count(self.fractions), ""), ("groups", count(self.groups), ""),
                ("max_residual", self.max_residual, "")]


def _light_ends(r) -> LightEnds:
    import pandas as pd

    if not r.groups:
        return LightEnds(bool(r.ok), r.failure, None, None, float(r.max_residual))
    names = [e["name"] for e in metadata.export("HCRLTEND")["equations"]]
    ks, groups_of, values = [], [], []
    for g in r.groups:
        for offset, f in enumerate(g.fractions):
            ks.append(g.first + offset)
            groups_of.append(g.first)
            values.append(f)
    fractions = pd.DataFrame(
        {"name": [names[k - 1] for k in ks], "group": groups_of, "fraction": values},
        index=pd.Index(ks, name="k"),
    )
    groups = pd.DataFrame(_records(r.groups, ("first", "last", "repeats", "sum")))
    return LightEnds(bool(r.ok), r.failure, fractions, groups, float(r.max_residual))
