"""Reactor cases: a case file of hcrhost (examples/vgo_hydrocracker.json), the
host settings it asks for, and what can be solved from it.

    >>> case = hcrkin.Case.load("examples/vgo_hydrocracker.json")
    >>> block = case.solve_block()
    >>> block.variables.loc["sulfur_wt_pct", "value"]
    1.5700056230340054

Where a result needs only the plug-in's callbacks the methods compute it
here (``block_problem``, ``light_ends``). ``solve_block`` solves the block
with a Newton iteration written in Python after the one of hcrhost; it is to
be replaced by hcrhost's own solver, and so are the methods that raise
NotImplementedError until their solvers are bound to the package.
"""

from __future__ import annotations

import copy
import dataclasses
import json
import math
import os
import threading
from typing import Any, Mapping

import numpy as np

from . import _hcrkin, metadata
from .host import host
from .plugin import Plugin, PluginError

BLOCK = "QW_HCR_UKINGEQN"


class CaseError(ValueError):
    """A case that cannot be used: one message per problem, each naming the
    field and what was expected."""

    def __init__(self, source: str, problems: list[str]):
        self.source = source
        self.problems = problems
        super().__init__(f"{source}: " + "; ".join(problems))


_default_plugin: Plugin | None = None
_default_lock = threading.Lock()


def default_plugin() -> Plugin:
    """The Plugin of the default library that cases use when given none,
    loaded on first use and shared by the whole process."""
    global _default_plugin
    with _default_lock:
        if _default_plugin is None:
            _default_plugin = Plugin()
        return _default_plugin


@dataclasses.dataclass
class Reaction:
    """A reaction of the case, as the rate equation takes it."""

    number: int
    reactant: int
    exponent_component: int
    multiplier: float
    product: int | None = None
    q: float = 0.0
    equilibrium_constant: float = 1.0
    reverse: bool = False
    reverse_residual: bool = False


class Case:
    """A reactor case. ``Case.load(path)`` reads a case file,
    ``Case.from_dict(data)`` takes the same document as a dict."""

    def __init__(self, data: Mapping[str, Any], source: str | None = None):
        self.data = copy.deepcopy(dict(data))
        self.source = source
        self._checked = _check(self.data, source or "<dict>")

    @classmethod
    def load(cls, path: str | os.PathLike) -> "Case":
        path = os.fspath(path)
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except OSError as e:
            raise CaseError(path, [f"cannot be read: {e.strerror}"]) from None
        except json.JSONDecodeError as e:
            raise CaseError(path, [f"not JSON: {e}"]) from None
        if not isinstance(data, dict):
            raise CaseError(path, ["expected a JSON object"])
        return cls(data, path)

    @classmethod
    def from_dict(cls, data: Mapping[str, Any], source: str | None = None) -> "Case":
        if not isinstance(data, Mapping):
            raise CaseError(source or "<dict>", ["expected a dict"])
        return cls(data, source)

    @property
    def title(self) -> str:
        return self.data.get("title", "")

    def __repr__(self) -> str:
        return f"<hcrkin.Case {self.title!r} from {self.source or 'a dict'}>"

    def with_changes(self, changes: Mapping[Any, Any]) -> "Case":
        """A copy with some fields replaced. A field is named by its path in
        the case document, dotted or as a tuple: ``"stream.pressure.value"``,
        ``"block_parameters.0"`` (P(1); list entries are 0-based),
        ``("reactions", 2, "multiplier")``."""
        data = copy.deepcopy(self.data)
        for path, value in changes.items():
            _assign(data, path, value)
        return Case(data, self.source)

    # Host settings --------------------------------------------------------

    def apply_host_settings(self) -> None:
        """Sets the host's pressure unit and the settings the case asks for,
        as hcrhost run does: "SPAR" (default 0), "MDIR" (default the case
        file's directory) and the "MDL" names of the two user models."""
        c = self._checked
        host.pressure_unit = c["pressure_unit"]
        host.set_setting("SPAR", c["spar"])
        host.set_setting("MDIR", c["mdir"])
        for model, name in c["model_names"].items():
            host.set_model_name(model, name)

    # Results --------------------------------------------------------------

    def block_problem(self, plugin: Plugin | None = None) -> "BlockProblem":
        """The reactor block laid out for a solver (BlockProblem)."""
        self.apply_host_settings()
        return BlockProblem(self, plugin or default_plugin())

    def solve_block(self, plugin: Plugin | None = None) -> "BlockResult":
        """Solves the reactor block from its 'I' point and evaluates each
        reaction's rate at the solution."""
        return _solve_block(self.block_problem(plugin))

    def light_ends(self, plugin: Plugin | None = None) -> "LightEnds":
        """The light-ends split fractions from HCRLTEND, as hcrhost run finds
        them: evaluated with the outputs at 0 (each residual is then minus its
        fraction), then with the outputs at the fractions, where every
        residual must be 0."""
        if self._checked["light_ends"] is None:
            raise CaseError(self.source or "<dict>", ["light_ends: the case has none"])
        self.apply_host_settings()
        return _light_ends(self._checked, plugin or default_plugin())

    def solve_bed(self, *args, **kwargs):
        """The reactor bed profile (pandas DataFrame along the bed)."""
        raise NotImplementedError("Case.solve_bed: the reactor bed is not yet bound to the package")

    def deactivation_run(self, plugin: Plugin | None = None):
        """The catalyst deactivation run of DEACTC, as hcrhost run solves it."""
        raise NotImplementedError(
            "Case.deactivation_run: hcrhost's deactivation solver is not yet bound to the package; "
            "Plugin.deactc evaluates the model meanwhile"
        )

    def fit(self, data, *args, **kwargs):
        """Calibration of the case's parameters against plant data."""
        raise NotImplementedError("Case.fit: calibration is not yet bound to the package")

    def sensitivity(self, *args, **kwargs):
        """Sensitivities of the solution with respect to the parameters."""
        raise NotImplementedError("Case.sensitivity: not yet bound to the package")

    def sweep(self, changes, *, what: str = "block", client=None, plugin=None, threads=None):
        """``hcrkin.sweep(self, changes, ...)``."""
        from .sweeps import sweep

        return sweep(self, changes, what=what, client=client, plugin=plugin, threads=threads)


class BlockProblem:
    """The reactor block of a case as a system of 25 equations in its 25
    block variables, for any solver.

    ``x`` holds the pressure (in the host's pressure unit), the component
    flows, the 25 block variables, the parameters and each reaction's
    multiplier and equilibrium constant; ``record`` is the block's index
    record (0-based), ``unknowns`` the slice of ``x`` with V(1..25).
    ``residuals(v)`` and ``jacobian(v)`` evaluate the block at the block
    variables ``v`` with everything else fixed.
    """

    def __init__(self, case: Case, plugin: Plugin):
        c = case._checked
        self.case = case
        self.plugin = plugin
        self.n = _hcrkin.SLATE_SIZE + len(c["extras"])
        self.reactions: list[Reaction] = c["reactions"]
        parameters = _hcrkin.block_parameters(self.n)
        pr, first_c = 0, 1
        first_v = first_c + self.n
        first_p = first_v + _hcrkin.BLOCK_EQUATIONS
        first_rates = first_p + parameters
        self.x = np.zeros(first_rates + 2 * len(self.reactions))
        units = host.pressure_units
        self.x[pr] = c["pressure_pa"] / units[c["pressure_unit"]]
        self.x[first_c : first_c + _hcrkin.SLATE_SIZE] = c["flows"]
        extra_p = first_p + _hcrkin.FIRST_EXTRA_PARAMETER - 1
        for y, e in enumerate(c["extras"]):
            self.x[first_c + _hcrkin.SLATE_SIZE + y] = e["flow"]
            self.x[extra_p + 2 * y] = e["aromatic_weight"]
            self.x[extra_p + 2 * y + 1] = e["nitrogen_weight"]
        self.x[first_p : first_p + len(c["parameters"])] = c["parameters"]
        # R(2) pressure, R(3) flows, R(7) block variables, R(8) parameters;
        # the block reads no other entry (-1: none).
        self.record = np.array([-1, pr, first_c, -1, -1, -1, first_v, first_p], dtype=np.int64)
        self.rate_records = []
        for i, r in enumerate(self.reactions):
            a = first_rates + 2 * i
            self.x[a], self.x[a + 1] = r.multiplier, r.equilibrium_constant
            record = self.record.copy()
            record[4], record[5] = a, a + 1  # R(5) multiplier A, R(6) constant K
            self.rate_records.append(record)
        self.unknowns = slice(first_v, first_v + _hcrkin.BLOCK_EQUATIONS)
        names = metadata.indexed_names(BLOCK, "V")
        self.names = [names[k] for k in range(1, _hcrkin.BLOCK_EQUATIONS + 1)]

        # The structure once; the entries in the block variables' columns
        # make the matrix of the 25 unknowns.
        s = plugin.block("S", self.x, self.record, self.n)
        self.structure_entries = len(s.rows)
        self._in_block = (s.cols >= first_v) & (s.cols < first_v + _hcrkin.BLOCK_EQUATIONS)
        self._rows = s.rows[self._in_block]
        self._cols = s.cols[self._in_block] - first_v

    def at(self, v) -> np.ndarray:
        """x with the block variables v."""
        x = self.x.copy()
        x[self.unknowns] = v
        return x

    def initial_point(self) -> np.ndarray:
        """The block variables that the block's 'I' request writes."""
        x = self.x.copy()
        self.plugin.block("I", x, self.record, self.n)
        return x[self.unknowns].copy()

    def residuals(self, v) -> np.ndarray:
        return self.plugin.block("R", self.at(v), self.record, self.n)

    def jacobian(self, v):
        """The 25 x 25 Jacobian in the block variables (scipy.sparse CSR)."""
        import scipy.sparse

        j = self.plugin.block("J", self.at(v), self.record, self.n)
        values = j.data[self._in_block]
        shape = (_hcrkin.BLOCK_EQUATIONS, _hcrkin.BLOCK_EQUATIONS)
        return scipy.sparse.coo_matrix((values, (self._rows, self._cols)), shape=shape).tocsr()

    def rates(self, v) -> list[float]:
        """Each reaction's rate ('R' of the rate equation) at block variables v."""
        x = self.at(v)
        return [
            float(
                self.plugin.rate(
                    "R",
                    x,
                    record,
                    r.number,
                    r.reactant,
                    r.exponent_component,
                    r.product,
                    r.q,
                    r.reverse,
                    r.reverse_residual,
                )[0]
            )
            for r, record in zip(self.reactions, self.rate_records)
        ]


@dataclasses.dataclass
class BlockResult:
    """A solved reactor block.

    ``variables``: DataFrame indexed by the variables' names in the library's
    description (``inhibition_1`` ... ``liquid_per_pressure``), with the
    symbol, the value and the unit. ``rates``: one row per reaction.
    ``iterations``: the Newton history.
    """

    converged: bool
    failure: str
    structure_entries: int
    unknown_entries: int
    initial_max_residual: float
    variables: Any
    rates: Any
    iterations: Any
    x: np.ndarray
    problem: BlockProblem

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


def _rate_group(number: int) -> int:
    for g, group in enumerate(_hcrkin.rate_groups(), start=1):
        if group["first_reaction"] <= number <= group["last_reaction"]:
            return g
    raise ValueError(f"reaction: no rate group has reaction {number}")


def _norm2(f):
    """hcrhost's 2-norm: the plain one (as Eigen forms it) where the largest
    entry lies within 2^-500 .. 2^500, scaled by the largest entry
    otherwise, so that it neither overflows nor underflows; NaN or inf as
    the entries are."""
    a = np.abs(f)
    if np.isnan(a).any():
        return float("nan")
    m = float(np.max(a)) if a.size else 0.0
    if m == 0.0 or not np.isfinite(m):
        return m
    if 2.0**-500 <= m <= 2.0**500:
        plain = float(np.sqrt(np.dot(f, f)))
        if np.isfinite(plain):
            return plain
    g = f / m
    return m * float(np.sqrt(np.dot(g, g)))


def _max_abs(f):
    a = np.abs(f)
    return float("nan") if np.isnan(a).any() else float(np.max(a))


def _newton(
    problem: BlockProblem,
    v,
    max_iterations=40,
    step_tolerance=1e-12,
    residual_tolerance=1e-10,
    scale_floor=1e-8,
):
    """hcrhost's Newton iteration (tools/hcrhost/newton.h): the structure
    once, the Jacobian values at every iterate, a step halved while it leads
    where the residuals are not finite. An iterate reached by a step is
    converged when no variable moved by more than step_tolerance relative to
    max(|v|, scale_floor) and max_i |F_i|/s_i <= residual_tolerance, s_i the
    size of row i's terms: the larger of |F_i(v_0)| and
    max_j |J_ij(v_0)|*max(|v_j|, scale_floor). A small step with a large
    scaled residual is a stall; an exactly zero residual is converged."""
    history = []
    f = problem.residuals(v)
    start_f = np.abs(f)
    slopes = None  # |J(v_0)| as (rows, cols, values)

    def scaled(at, r):
        if not np.all(np.isfinite(r)):
            return _max_abs(r)
        s = start_f.copy()
        if slopes is not None:
            rows, cols, values = slopes
            terms = values * np.maximum(np.abs(at[cols]), scale_floor)
            np.maximum.at(s, rows, terms)
        return float(np.max(np.abs(r) / np.where(s > 0.0, s, 1.0)))

    def line_at(k, at, r):
        return {
            "iteration": k,
            "residual_norm": _norm2(r),
            "residual_max": _max_abs(r),
            "scaled_residual": scaled(at, r),
            "step": 0.0,
            "damping": 1.0,
        }

    def not_finite(r):
        bad = np.flatnonzero(~np.isfinite(r))
        x = r[bad[0]]
        kind = "NaN" if np.isnan(x) else ("+inf" if x > 0 else "-inf")
        return f"residual {bad[0] + 1} is {kind} ({bad.size} of {r.size} not finite)"

    k = 0
    while True:
        line = line_at(k, v, f)
        if not np.all(np.isfinite(f)):
            history.append(line)
            return v, history, f"{not_finite(f)} at iteration {k}"
        if line["residual_max"] == 0.0:
            history.append(line)
            return v, history, ""
        if k == max_iterations:
            history.append(line)
            return v, history, f"no convergence in {k} iterations"
        jacobian = problem.jacobian(v)
        if not np.all(np.isfinite(jacobian.data)):
            history.append(line)
            return v, history, f"the Jacobian is not finite at iteration {k}"
        if slopes is None:
            start = jacobian.tocoo()
            slopes = (start.row, start.col, np.abs(start.data))
            line["scaled_residual"] = scaled(v, f)
        jac = jacobian.toarray()
        try:
            dx = np.linalg.solve(jac, -f)
        except np.linalg.LinAlgError as e:
            history.append(line)
            return v, history, f"the Jacobian is singular: {e}"
        if not np.all(np.isfinite(dx)):
            history.append(line)
            return v, history, f"the Newton step is not finite at iteration {k}"
        t = 1.0
        trial = v + dx
        trial_f = problem.residuals(trial)
        while not np.all(np.isfinite(trial_f)) and t > 1.0 / 1024.0:
            t *= 0.5
            trial = v + t * dx
            trial_f = problem.residuals(trial)
        step = float(np.max(np.abs(t * dx) / np.maximum(np.abs(trial), scale_floor)))
        line["step"], line["damping"] = step, t
        history.append(line)
        v, f = trial, trial_f
        if step <= step_tolerance:
            last = line_at(k + 1, v, f)
            history.append(last)
            if not np.all(np.isfinite(f)):
                return v, history, f"{not_finite(f)} at iteration {k + 1}"
            if last["scaled_residual"] <= residual_tolerance or last["residual_max"] == 0.0:
                return v, history, ""
            return (
                v,
                history,
                f"stalled: the step {step:.3e} is below its tolerance {step_tolerance:.3e} "
                f"but the scaled residual {last['scaled_residual']:.3e} is above its "
                f"tolerance {residual_tolerance:.3e} at iteration {k + 1}",
            )
        k += 1


def _solve_block(problem: BlockProblem) -> BlockResult:
    import pandas as pd

    v0 = problem.initial_point()
    f0 = problem.residuals(v0)
    v, history, failure = _newton(problem, v0)
    units = {
        var["name"]: (var["symbol"], var["unit"])
        for var in metadata.export(BLOCK)["variables"]
        if var["symbol"].startswith("V(")
    }
    variables = pd.DataFrame(
        {
            "symbol": [units[n][0] for n in problem.names],
            "value": v,
            "unit": [units[n][1] for n in problem.names],
        },
        index=pd.Index(problem.names, name="name"),
    )
    rates = pd.DataFrame(
        [
            {
                "number": r.number,
                "group": _rate_group(r.number),
                "form": "reversible" if r.reverse and r.reverse_residual else "forward",
                "reactant": r.reactant,
                "exponent_component": r.exponent_component,
                "product": r.product or 0,
                "rate": rate,
            }
            for r, rate in zip(problem.reactions, problem.rates(v))
        ],
        columns=["number", "group", "form", "reactant", "exponent_component", "product", "rate"],
    )
    return BlockResult(
        converged=not failure,
        failure=failure,
        structure_entries=problem.structure_entries,
        unknown_entries=int(np.count_nonzero(problem._in_block)),
        initial_max_residual=float(np.max(np.abs(f0))),
        variables=variables,
        rates=rates,
        iterations=pd.DataFrame(history),
        x=problem.at(v),
        problem=problem,
    )


@dataclasses.dataclass
class LightEnds:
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


def _light_ends(c: dict, plugin: Plugin) -> LightEnds:
    import pandas as pd

    model = "HCRLTEND"
    if plugin.register(model) != 1:
        return LightEnds(False, "HCRLTEND refused its initialise request", None, None, math.nan)
    weights, slots = c["light_ends"]
    xm = np.zeros(_hcrkin.HCRLTEND_INPUTS)
    xm[: len(weights)] = weights
    first_slot = _hcrkin.LIGHT_ENDS_FIRST_SLOT - 1
    xm[first_slot : first_slot + len(slots)] = slots
    fm = plugin.hcrltend(2, xm).fm
    fraction = -fm
    first_output = _hcrkin.LIGHT_ENDS_FIRST_OUTPUT - 1
    xm[first_output : first_output + len(fraction)] = fraction
    at_fractions = plugin.hcrltend(2, xm).fm
    # The largest |FM| as hcrhost takes it: a NaN never replaces the maximum.
    max_residual = 0.0
    for f in at_fractions:
        max_residual = max(max_residual, abs(float(f)))
    ok = math.isfinite(max_residual)
    groups = []
    group_of = {}
    for first, last, source in _hcrkin.light_ends_groups():
        total = 0.0
        for k in range(first, last + 1):
            total += float(fraction[k - 1])
            group_of[k] = first
        if not abs(total - 1.0) <= 1e-12:
            ok = False
        groups.append({"first": first, "last": last, "repeats": source, "sum": total})
    names = [e["name"] for e in metadata.export(model)["equations"]]
    fractions = pd.DataFrame(
        {
            "name": names[: len(fraction)],
            "group": [group_of[k] for k in range(1, len(fraction) + 1)],
            "fraction": fraction,
        },
        index=pd.Index(range(1, len(fraction) + 1), name="k"),
    )
    failure = "" if ok else "the split fractions are not finite or a group does not sum to 1"
    return LightEnds(ok, failure, fractions, pd.DataFrame(groups), max_residual)


# Reading a case ---------------------------------------------------------------


def _check(data: dict, source: str) -> dict:
    """What the package needs of a case, checked: one problem per field."""
    problems: list[str] = []

    def get(obj, key, field, kind, required=True):
        if not isinstance(obj, dict) or key not in obj:
            if required:
                problems.append(f"{field}: missing")
            return None
        value = obj[key]
        if kind is float:
            ok = isinstance(value, (int, float)) and not isinstance(value, bool)
        elif kind is int:
            ok = isinstance(value, int) and not isinstance(value, bool)
        else:
            ok = isinstance(value, kind)
        if not ok:
            problems.append(f"{field}: expected {_kind_name(kind)}, got {json.dumps(value)}")
            return None
        return value

    units = host.pressure_units
    out: dict[str, Any] = {}
    hostpart = get(data, "host", "host", dict, required=False) or {}
    out["pressure_unit"] = get(hostpart, "pressure_unit", "host.pressure_unit", str, False) or "kPa"
    if out["pressure_unit"] not in units:
        problems.append(f"host.pressure_unit: expected one of {', '.join(units)}")

    settings = get(data, "settings", "settings", dict, required=False) or {}
    spar = get(settings, "SPAR", "settings.SPAR", int, required=False)
    if spar == 1:
        problems.append(
            "settings.SPAR: expected an integer other than 1 (1 selects DEACTC's structural form)"
        )
    out["spar"] = spar or 0
    mdir = get(settings, "MDIR", "settings.MDIR", str, required=False)
    if mdir is None:
        mdir = os.path.dirname(os.path.abspath(source)) if os.path.exists(source) else "."
    out["mdir"] = mdir
    names = {"DEACTC": "DEACTC", "HCRLTEND": "HCRLTEND"}
    for model, name in (get(settings, "MDL", "settings.MDL", dict, required=False) or {}).items():
        if model not in names:
            problems.append(f"settings.MDL.{model}: expected DEACTC or HCRLTEND")
        elif not isinstance(name, str):
            problems.append(f"settings.MDL.{model}: expected a text")
        else:
            names[model] = name
    out["model_names"] = names

    stream = get(data, "stream", "stream", dict) or {}
    pressure = get(stream, "pressure", "stream.pressure", dict) or {}
    value = get(pressure, "value", "stream.pressure.value", float)
    unit = get(pressure, "unit", "stream.pressure.unit", str)
    if unit is not None and unit not in units:
        problems.append(f"stream.pressure.unit: expected one of {', '.join(units)}")
    if value is not None and not value > 0:
        problems.append("stream.pressure.value: expected a number greater than 0")
    out["pressure_pa"] = value * units[unit] if value is not None and unit in units else math.nan

    flows = np.zeros(_hcrkin.SLATE_SIZE)
    for key, flow in (get(stream, "flows", "stream.flows", dict) or {}).items():
        field = f"stream.flows.{key}"
        if not (key.isdigit() and 1 <= int(key) <= _hcrkin.SLATE_SIZE):
            problems.append(f"{field}: expected a component number from 1 to 97 as the key")
        elif get({key: flow}, key, field, float) is not None:
            flows[int(key) - 1] = flow
    out["flows"] = flows

    extras = []
    for y, e in enumerate(get(stream, "extra_components", "stream.extra_components", list, False)
                          or []):
        field = f"stream.extra_components[{y}]"
        got = {k: get(e, k, f"{field}.{k}", float) for k in ("flow", "aromatic_weight",
                                                             "nitrogen_weight")}
        if None not in got.values():
            extras.append(got)
    out["extras"] = extras

    parameters = get(data, "block_parameters", "block_parameters", list) or []
    expected = _hcrkin.FIRST_EXTRA_PARAMETER - 1
    if len(parameters) != expected or not all(
        isinstance(p, (int, float)) and not isinstance(p, bool) for p in parameters
    ):
        problems.append(f"block_parameters: expected {expected} numbers, P(1) to P({expected})")
        parameters = [0.0] * expected
    out["parameters"] = np.asarray(parameters, dtype=float)

    reactions = []
    for i, r in enumerate(get(data, "reactions", "reactions", list, required=False) or []):
        field = f"reactions[{i}]"
        number = get(r, "number", f"{field}.number", int)
        reactant = get(r, "reactant", f"{field}.reactant", int)
        exponent = get(r, "exponent_component", f"{field}.exponent_component", int)
        multiplier = get(r, "multiplier", f"{field}.multiplier", float)
        reverse = get(r, "reverse", f"{field}.reverse", bool, required=False) or False
        reverse_residual = get(r, "reverse_residual", f"{field}.reverse_residual", bool, False)
        rx = None
        if None not in (number, reactant, exponent, multiplier):
            if reverse_residual is None:
                reverse_residual = reverse
            rx = Reaction(number, reactant, exponent, float(multiplier), reverse=reverse,
                          reverse_residual=reverse_residual)
        if rx is not None and reverse:
            product = get(r, "product", f"{field}.product", int)
            q = get(r, "q", f"{field}.q", float)
            k = get(r, "equilibrium_constant", f"{field}.equilibrium_constant", float)
            if None in (product, q, k):
                rx = None
            else:
                rx.product, rx.q, rx.equilibrium_constant = product, float(q), float(k)
        if rx is not None:
            reactions.append(rx)
    out["reactions"] = reactions

    light = get(data, "light_ends", "light_ends", dict, required=False)
    out["light_ends"] = None
    if light is not None:
        weights = get(light, "weights", "light_ends.weights", list) or []
        slots = get(light, "slots", "light_ends.slots", list) or []
        if len(weights) != 4:
            problems.append("light_ends.weights: expected 4 numbers")
        if len(slots) != _hcrkin.HCRLTEND_RESIDUALS:
            problems.append(f"light_ends.slots: expected {_hcrkin.HCRLTEND_RESIDUALS} numbers")
        if len(weights) == 4 and len(slots) == _hcrkin.HCRLTEND_RESIDUALS:
            out["light_ends"] = (np.asarray(weights, float), np.asarray(slots, float))

    if problems:
        raise CaseError(source, problems)
    return out


def _kind_name(kind) -> str:
    return {float: "a number", int: "an integer", str: "a text", dict: "an object",
            list: "an array", bool: "true or false"}[kind]


def _path(path) -> tuple:
    if isinstance(path, str):
        return tuple(path.split("."))
    if isinstance(path, tuple) and path:
        return path
    raise ValueError(f"changes: a field path is a dotted text or a tuple, got {path!r}")


def _assign(data: dict, path, value) -> None:
    parts = _path(path)
    node: Any = data
    for depth, part in enumerate(parts):
        last = depth == len(parts) - 1
        where = ".".join(str(p) for p in parts[: depth + 1])
        if isinstance(node, list):
            try:
                index = int(part)
            except (TypeError, ValueError):
                raise ValueError(f"changes: {where}: expected a list index") from None
            if not 0 <= index < len(node):
                raise ValueError(f"changes: {where}: the list has {len(node)} entries")
            if last:
                node[index] = value
            else:
                node = node[index]
        elif isinstance(node, dict):
            key = str(part)
            if last:
                node[key] = value
            elif key not in node:
                raise ValueError(f"changes: {where}: the case has no such field")
            else:
                node = node[key]
        else:
            raise ValueError(f"changes: {where}: not a field of an object or a list")


__all__ = ["Case", "CaseError", "BlockProblem", "BlockResult", "LightEnds", "default_plugin",
           "PluginError"]
