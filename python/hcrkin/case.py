"""Reactor cases: a case file of hcrhost (examples/vgo_hydrocracker.json), the
host settings it asks for, and what can be solved from it.

    >>> case = hcrkin.Case.load("examples/vgo_hydrocracker.json")
    >>> bed = case.solve_bed()
    >>> bed.sulfur_removal
    0.11162...
    >>> bed.profile[["catalyst_t", "sulfur_wt_pct"]].tail(1)

Every method runs hcrhost's own C++, bound into the package's compiled part:
the case reader checks the case as ``hcrhost run`` does, and the block's
Newton, the bed, the deactivation run, the light-ends split, the exact
sensitivities and the calibration are hcrhost's solvers, calling a plug-in
copy the package loaded, answered by the package's host services. The
numbers are those ``hcrhost run --json``, ``hcrhost sensitivity --json`` and
``hcrhost fit --json`` print, to the bit. The long solves release the
interpreter lock.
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
from .plugin import Plugin, PluginError

BLOCK = "QW_HCR_UKINGEQN"


class CaseError(ValueError):
    """A case that cannot be used: one message per problem, each naming the
    field and what was expected."""

    def __init__(self, source: str, problems: list[str]):
        self.source = source
        self.problems = list(problems)
        super().__init__(f"{source}: " + "; ".join(self.problems))

    def __reduce__(self):
        return (CaseError, (self.source, self.problems))


class NotConverged(RuntimeError):
    """A solve that did not converge, raised when the caller asks for it
    (``check=True`` or ``result.check()``); the message is the solver's
    reason."""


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


class Case:
    """A reactor case. ``Case.load(path)`` reads a case file,
    ``Case.from_dict(data)`` takes the same document as a dict. Either is
    checked by hcrhost's case reader (and a bed section by the bed's
    reader): a bad case raises CaseError listing every problem."""

    def __init__(self, data: Mapping[str, Any], source: str | None = None, *, _parsed=None):
        self.data = copy.deepcopy(dict(data))
        self.source = source
        if _parsed is None:
            name = source or "<dict>"
            try:
                text = json.dumps(self.data, allow_nan=False)
            except (TypeError, ValueError) as e:
                raise CaseError(name, [f"not a JSON document: {e}"]) from None
            _parsed = _hcrkin.parse_case(text, name)
        self._case = _parsed

    @classmethod
    def load(cls, path: str | os.PathLike) -> "Case":
        path = os.fspath(path)
        parsed = _hcrkin.load_case(path)
        return cls(json.loads(parsed.document), path, _parsed=parsed)

    @classmethod
    def from_dict(cls, data: Mapping[str, Any], source: str | None = None) -> "Case":
        if not isinstance(data, Mapping):
            raise CaseError(source or "<dict>", ["expected a dict"])
        return cls(data, source)

    @property
    def title(self) -> str:
        return self._case.title

    @property
    def stages(self) -> int | None:
        """The bed's stage count, None for a case without a bed."""
        return self._case.stages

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
        _hcrkin.apply_host_settings(self._case)

    def _plugin(self, plugin: Plugin | None) -> Plugin:
        self.apply_host_settings()
        return plugin or default_plugin()

    # Results --------------------------------------------------------------

    def block_problem(self, plugin: Plugin | None = None) -> "BlockProblem":
        """The reactor block laid out for a solver (BlockProblem)."""
        p = self._plugin(plugin)
        return BlockProblem(self, p)

    def solve_block(
        self, plugin: Plugin | None = None, *, crude_start: bool = False, check: bool = False
    ) -> "BlockResult":
        """Solves the reactor block with hcrhost's Newton from the block's 'I'
        point (and, with ``crude_start``, once more from every variable at
        1) and evaluates each reaction's rate at the solution."""
        p = self._plugin(plugin)
        d = _hcrkin.solve_block(p._calls, self._case, crude_start)
        return _check(_block_result(d, BlockProblem(self, p)), check)

    def solve_bed(
        self,
        plugin: Plugin | None = None,
        *,
        stages: int | None = None,
        max_iterations: int | None = None,
        check: bool = False,
    ) -> "BedResult":
        """Solves the case's reactor bed (hcrhost's solve_bed: all stages at
        once by Newton with a sparse LU) at its own stage count or at
        ``stages``; ``check=True`` raises NotConverged when it does not
        converge."""
        p = self._plugin(plugin)
        d = _hcrkin.solve_bed(p._calls, self._case, stages, max_iterations)
        return _check(_bed_result(d), check)

    def deactivation_run(
        self, plugin: Plugin | None = None, *, check: bool = False
    ) -> "DeactivationRun":
        """The catalyst deactivation run of DEACTC, as hcrhost run solves it."""
        p = self._plugin(plugin)
        return _check(_deactivation_run(_hcrkin.deactivation_run(p._calls, self._case)), check)

    def light_ends(self, plugin: Plugin | None = None, *, check: bool = False) -> "LightEnds":
        """The light-ends split fractions from HCRLTEND, as hcrhost run finds
        them: evaluated with the outputs at 0 (each residual is then minus its
        fraction), then with the outputs at the fractions, where every
        residual must be 0."""
        p = self._plugin(plugin)
        return _check(_light_ends(_hcrkin.light_ends(p._calls, self._case)), check)

    def sensitivity(
        self,
        parameters: list[str] | None = None,
        *,
        stages: int | None = None,
        plugin: Plugin | None = None,
        check: bool = False,
    ) -> "Sensitivities":
        """Exact sensitivities of the bed's outlet to ``parameters`` (names
        as ``hcrhost sensitivity --param`` takes them:
        ``reactions[i].multiplier``, ``reactions[i].activation_energy``,
        ``reactions[i].equilibrium_constant``, ``block_parameters[j]``,
        ``bed.catalyst_amount``, ``bed.temperature``; default every
        reaction's multiplier and activation energy, the catalyst amount and
        the temperature), from the bed's Jacobian at its solution."""
        p = self._plugin(plugin)
        names = None if parameters is None else [str(n) for n in parameters]
        d = _hcrkin.sensitivity(p._calls, self._case, names, stages)
        return _check(_sensitivities(d), check)

    def fit(
        self,
        data,
        *,
        stages: int | None = None,
        max_iterations: int = 100,
        plugin: Plugin | None = None,
        check: bool = False,
    ) -> "FitResult":
        """Calibrates the parameters the case's ``fit`` section names to the
        test runs ``data``: a CSV file's path, or a pandas DataFrame with the
        same columns (docs/calibration.md). hcrhost's fit: weighted least
        squares with Ceres, the Jacobian exact from the bed's
        sensitivities."""
        if isinstance(data, (str, os.PathLike)):
            name = os.fspath(data)
            text = _read_data(name)
        elif hasattr(data, "to_csv"):
            name, text = "<DataFrame>", data.to_csv(index=False)
        else:
            raise ValueError(
                f"data: expected the path of a CSV file or a pandas DataFrame, got "
                f"{type(data).__name__}"
            )
        p = self._plugin(plugin)
        d = _hcrkin.fit(p._calls, self._case, text, name, stages, max_iterations)
        return _check(_fit_result(d), check)

    def sweep(self, changes, *, what: str = "bed", client=None, plugin=None, threads=None,
              stages=None):
        """``hcrkin.sweep(self, changes, ...)``."""
        from .sweeps import sweep

        return sweep(self, changes, what=what, client=client, plugin=plugin, threads=threads,
                     stages=stages)


def _check(result, check: bool):
    if check:
        result.check()
    return result


class _Checked:
    """What every result has: ``converged`` (or ``ok``), ``failure`` and
    ``check()``, which raises NotConverged with the failure."""

    def check(self):
        if not getattr(self, "converged", getattr(self, "ok", False)):
            raise NotConverged(self.failure or "did not converge")
        return self


# ---- The reactor block -------------------------------------------------------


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


class BlockProblem:
    """The reactor block of a case as a system of 25 equations in its 25
    block variables, for any solver.

    ``x`` holds the pressure (in the host's pressure unit), the component
    flows, the 25 block variables, the parameters and each reaction's
    multiplier and equilibrium constant, all as the case reader read them;
    ``record`` is the block's index record (0-based, -1 where the block
    reads nothing), ``unknowns`` the slice of ``x`` with V(1..25).
    ``residuals(v)`` and ``jacobian(v)`` evaluate the block at the block
    variables ``v`` with everything else fixed.
    """

    def __init__(self, case: Case, plugin: Plugin):
        c = case._case
        self.case = case
        self.plugin = plugin
        extras = c.extras
        self.n = _hcrkin.SLATE_SIZE + len(extras)
        self.reactions = [
            Reaction(r["number"], r["reactant"], r["exponent_component"], r["multiplier"],
                     r["product"] or None, r["q"], r["equilibrium_constant"], r["reverse"],
                     r["reverse_residual"])
            for r in c.reactions
        ]
        parameters = _hcrkin.block_parameters(self.n)
        pr, first_c = 0, 1
        first_v = first_c + self.n
        first_p = first_v + _hcrkin.BLOCK_EQUATIONS
        first_rates = first_p + parameters
        self.x = np.zeros(first_rates + 2 * len(self.reactions))
        from .host import host

        self.x[pr] = c.pressure_pa / host.pressure_units[host.pressure_unit]
        self.x[first_c : first_c + _hcrkin.SLATE_SIZE] = c.flows
        extra_p = first_p + _hcrkin.FIRST_EXTRA_PARAMETER - 1
        for y, e in enumerate(extras):
            self.x[first_c + _hcrkin.SLATE_SIZE + y] = e["flow"]
            self.x[extra_p + 2 * y] = e["aromatic_weight"]
            self.x[extra_p + 2 * y + 1] = e["nitrogen_weight"]
        own = c.parameters
        self.x[first_p : first_p + len(own)] = own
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


def _block_result(d: dict, problem: BlockProblem) -> BlockResult:
    import pandas as pd

    units = {
        var["name"]: (var["symbol"], var["unit"])
        for var in metadata.export(BLOCK)["variables"]
        if var["symbol"].startswith("V(")
    }
    variables = pd.DataFrame(
        {
            "symbol": [units[n][0] for n in problem.names],
            "value": d["v"],
            "unit": [units[n][1] for n in problem.names],
        },
        index=pd.Index(problem.names, name="name"),
    )
    columns = ["number", "group", "form", "reactant", "exponent_component", "product", "rate"]
    first = d["solves"][0]
    return BlockResult(
        converged=bool(d["converged"]),
        failure="; ".join(s["failure"] for s in d["solves"] if s["failure"]),
        structure_entries=int(d["structure_entries"]),
        unknown_entries=int(d["unknown_entries"]),
        initial_max_residual=float(d["initial_max_residual"]),
        variables=variables,
        rates=pd.DataFrame(d["rates"], columns=columns),
        iterations=pd.DataFrame(first["iterations"]),
        solves=d["solves"],
        others_untouched=bool(d["others_untouched"]),
        x=d["x"],
        problem=problem,
    )


# ---- The reactor bed ---------------------------------------------------------

# The host's units of the bed's outlet quantities, by name (V(19) to V(25) by
# the block's names, then the bed's own), as hcrhost sweep heads its columns.
def _quantity_units() -> dict[str, str]:
    return dict(_hcrkin.study_quantities())


def _liquid_names(first: int, count: int) -> list[str]:
    names = metadata.indexed_names(BLOCK, "V")
    return [names[first + k] for k in range(count)]


@dataclasses.dataclass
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
    stages: int
    catalyst_amount: float  # t
    temperature: float  # K
    others_untouched: bool
    statistics: dict


def _bed_result(d: dict) -> BedResult:
    import pandas as pd

    first = int(d["first_liquid_variable"])
    inlet = np.asarray(d["inlet"])
    names = _liquid_names(first, len(inlet))
    units = _quantity_units()
    profile = d["profile"]
    points = len(profile["catalyst_fraction"])
    columns: dict[str, Any] = {
        "stage": np.arange(points),
        "catalyst_fraction": profile["catalyst_fraction"],
        "catalyst_t": profile["catalyst_fraction"] * d["catalyst"],
    }
    for k, name in enumerate(names):
        columns[name] = profile["liquid"][:, k]
    columns["heavy_conversion"] = profile["heavy_conversion"]
    flows = profile["flows"]
    for name, component in _hcrkin.NAMED_COMPONENTS.items():
        columns[name] = flows[:, component - 1] if points else np.zeros(0)
    table = pd.DataFrame(columns)
    flow_table = pd.DataFrame(
        flows, columns=[f"C({j})" for j in range(1, int(d["components"]) + 1)]
    )
    flow_table.insert(0, "stage", np.arange(points))
    table_units = {"stage": "", "catalyst_fraction": "", "catalyst_t": "t",
                   **{n: units[n] for n in names}, "heavy_conversion": "",
                   **{n: "kmol/h" for n in _hcrkin.NAMED_COMPONENTS}}
    o = d["outlet"]
    nan = math.nan
    history = pd.DataFrame(d["iterations"])
    return BedResult(
        converged=bool(d["converged"]),
        failure=d["failure"],
        iterations=int(d["iterations"][-1]["iteration"]) if d["iterations"] else 0,
        heavy_conversion=o["heavy_conversion"] if o else nan,
        sulfur_removal=o["sulfur_removal"] if o else nan,
        nitrogen_removal=o["nitrogen_removal"] if o else nan,
        hydrogen_consumed=o["hydrogen_consumed"] if o else nan,
        hydrogen_consumed_mass=o["hydrogen_consumed_mass"] if o else nan,
        mass_closure=o["mass_closure"] if o else nan,
        outlet=pd.Series(o["liquid"], index=names, name="outlet") if o else None,
        outlet_flows=o["flows"] if o else None,
        inlet=pd.Series(inlet, index=names, name="inlet"),
        profile=table,
        profile_flows=flow_table,
        units=table_units,
        history=history,
        warnings=list(d["warnings"]),
        stages=int(d["stages"]),
        catalyst_amount=float(d["catalyst"]),
        temperature=float(d["temperature"]),
        others_untouched=bool(d["others_untouched"]),
        statistics=dict(d["statistics"]),
    )


# ---- The user models ---------------------------------------------------------


@dataclasses.dataclass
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


def _deactivation_run(d: dict) -> DeactivationRun:
    import pandas as pd

    xm = np.asarray(d["xm"])

    def at(i):
        return float(xm[i - 1]) if len(xm) >= i else math.nan

    return DeactivationRun(
        converged=bool(d["converged"]),
        failure=d["failure"],
        start_temperature=at(2),
        end_temperature=at(6),
        start_terms=(at(3), at(4)),
        run_totals=(at(1), at(19)),
        end={"t": at(d["end_run_variable_input"]),
             "temperature": at(d["end_temperature_input"])},
        xm=xm,
        steps=pd.DataFrame(d["steps"],
                           columns=["t_start", "temperature_start", "slope", "temperature_end",
                                    "t_end"]),
        iterations=pd.DataFrame(d["iterations"]),
        max_residual=float(d["max_residual"]),
        evaluations=int(d["evaluations"]),
        incidence_entries=int(d["incidence_entries"]),
        column_groups=int(d["column_groups"]),
    )


@dataclasses.dataclass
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


def _light_ends(d: dict) -> LightEnds:
    import pandas as pd

    if not d["groups"]:
        return LightEnds(bool(d["ok"]), d["failure"], None, None, float(d["max_residual"]))
    names = [e["name"] for e in metadata.export("HCRLTEND")["equations"]]
    ks, groups_of, values = [], [], []
    for g in d["groups"]:
        for offset, f in enumerate(g["fractions"]):
            ks.append(g["first"] + offset)
            groups_of.append(g["first"])
            values.append(f)
    fractions = pd.DataFrame(
        {"name": [names[k - 1] for k in ks], "group": groups_of, "fraction": values},
        index=pd.Index(ks, name="k"),
    )
    groups = pd.DataFrame(
        [{"first": g["first"], "last": g["last"], "repeats": g["repeats"], "sum": g["sum"]}
         for g in d["groups"]]
    )
    return LightEnds(bool(d["ok"]), d["failure"], fractions, groups, float(d["max_residual"]))


# ---- Sensitivities and calibration ------------------------------------------------


@dataclasses.dataclass
class Sensitivities(_Checked):
    """Exact sensitivities of the bed's outlet quantities y to parameters
    theta: ``derivatives`` dy/dtheta and ``normalised`` d ln y / d ln theta
    (DataFrames, one row per quantity, one column per parameter),
    ``values`` y at the solution and ``parameters`` theta (Series), and the
    bed solve they were taken at."""

    converged: bool
    failure: str
    values: Any
    parameters: Any
    derivatives: Any
    normalised: Any
    quantities: Any
    newton_iterations: int
    bed: BedResult


def _sensitivities(d: dict) -> Sensitivities:
    import pandas as pd

    quantities = pd.DataFrame(_hcrkin.outlet_quantities(), columns=["name", "label", "unit"])
    names = list(quantities["name"])
    computed = bool(d["computed"])

    def frame(key):
        return pd.DataFrame(d[key], index=names, columns=d["parameters"]) if computed else None

    return Sensitivities(
        converged=computed,
        failure=d["failure"],
        values=pd.Series(d["values"], index=names, name="value") if computed else None,
        parameters=(pd.Series(d["parameter_values"], index=d["parameters"], name="value")
                    if computed else None),
        derivatives=frame("derivatives"),
        normalised=frame("normalised"),
        quantities=quantities.set_index("name"),
        newton_iterations=int(d["newton_iterations"]),
        bed=_bed_result(d["bed"]),
    )


@dataclasses.dataclass
class FitResult(_Checked):
    """hcrhost's calibration: the estimates with their standard errors, 95 %
    intervals and identifiability (``parameters``, one row per parameter),
    the ``correlation`` matrix, the weighted residuals at the optimum
    (``residuals``, one row per measurement), the objective before and
    after, the residual variance s^2 and Ceres' termination."""

    converged: bool
    failure: str
    termination: str
    iterations: int
    bed_solves: int
    seconds: float
    observations: int
    objective_start: float
    objective_end: float
    residual_variance: float
    singular_values: np.ndarray
    parameters: Any
    correlation: Any
    residuals: Any


def _fit_result(d: dict) -> FitResult:
    import pandas as pd

    parameters = pd.DataFrame(d["parameters"]).set_index("name")
    names = list(parameters.index)
    failure = d["failure"] or ("" if d["converged"] else d["termination"])
    return FitResult(
        converged=bool(d["converged"]) and not d["failure"],
        failure=failure,
        termination=d["termination"],
        iterations=int(d["iterations"]),
        bed_solves=int(d["bed_solves"]),
        seconds=float(d["seconds"]),
        observations=int(d["observations"]),
        objective_start=float(d["objective_start"]),
        objective_end=float(d["objective_end"]),
        residual_variance=float(d["residual_variance"]),
        singular_values=d["singular_values"],
        parameters=parameters,
        correlation=pd.DataFrame(d["correlation"], index=names, columns=names),
        residuals=pd.DataFrame(
            d["residuals"],
            columns=["run", "quantity", "measured", "predicted", "sd", "weighted_residual"],
        ),
    )


# Test-run files are small: a few hundred runs at most (as hcrhost fit reads them).
_MAX_DATA_BYTES = 1 << 22


def _read_data(path: str) -> str:
    if not os.path.isfile(path):
        raise ValueError(f"{path}: cannot be read: expected a regular file")
    if os.path.getsize(path) > _MAX_DATA_BYTES:
        raise ValueError(f"{path}: longer than the {_MAX_DATA_BYTES} bytes a data file may have")
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        return f.read()


# ---- Field paths -------------------------------------------------------------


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


def study_path(data: Mapping[str, Any], path) -> str:
    """A field path of the package (dotted, list entries as numbers, or a
    tuple) as hcrhost sweep writes it: keys joined by dots, list entries in
    brackets (``"reactions[2].multiplier"``). A text already in that form
    is returned as it is."""
    if isinstance(path, str) and "[" in path:
        return path
    out = ""
    node: Any = data
    for part in _path(path):
        if isinstance(node, list):
            try:
                index = int(part)
            except (TypeError, ValueError):
                raise ValueError(f"changes: {path}: {part!r} is not a list index") from None
            out += f"[{index}]"
            node = node[index] if 0 <= index < len(node) else None
        else:
            key = str(part)
            out += ("." if out else "") + key
            node = node.get(key) if isinstance(node, dict) else None
    return out


__all__ = ["BedResult", "BlockProblem", "BlockResult", "Case", "CaseError", "DeactivationRun",
           "FitResult", "LightEnds", "NotConverged", "PluginError", "Reaction", "Sensitivities",
           "default_plugin", "study_path"]
