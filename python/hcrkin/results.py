"""What the solvers return: one dataclass per result, numbers by the
library's variable names (pandas DataFrames for profiles and tables), with
``converged`` (or ``ok``), ``failure`` and ``check()``. The Case methods make
them from what hcrhost's solvers gave (``_block_result`` and the like)."""

from __future__ import annotations

import dataclasses
import math
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _hcrkin, metadata

if TYPE_CHECKING:
    from .case import BlockProblem

BLOCK = "QW_HCR_UKINGEQN"

class NotConverged(RuntimeError):
    """A solve that did not converge, raised when the caller asks for it
    (``check=True`` or ``result.check()``); the message is the solver's
    reason."""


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
