"""What the studies of a bed return: its exact sensitivities and a
calibration's result (``Case.sensitivity``, ``Case.fit``), built on the
solve's own results (results.py), as those are made from the C++ results of
hcrhost's solvers."""

from __future__ import annotations

import dataclasses
from typing import Any

import numpy as np

from . import _hcrkin
from .results import OUTLET_QUANTITIES, BedResult, _bed_result, _Checked, _number

@dataclasses.dataclass(repr=False)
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

    def _detail(self) -> str:
        count = 0 if self.parameters is None else len(self.parameters)
        return f" ({len(self.quantities)} quantities by {count} parameters)"

    def _headline(self):
        rows = [("bed", self.bed._status(), "")]
        if self.normalised is not None and self.normalised.size:
            # The largest normalised sensitivity, the one that matters most.
            a = self.normalised.abs().stack().astype(float)
            y, theta = a.idxmax()
            rows.append((f"d ln {y} / d ln {theta}", self.normalised.loc[y, theta], ""))
        return rows


def _sensitivities(s) -> Sensitivities:
    import pandas as pd

    differentiated = OUTLET_QUANTITIES[: _hcrkin.DIFFERENTIATED_QUANTITIES]
    quantities = pd.DataFrame([(q.key, q.label, q.unit) for q in differentiated],
                              columns=["name", "label", "unit"])
    names = list(quantities["name"])
    computed = bool(s.computed)
    parameters = s.parameters

    def frame(values):
        return pd.DataFrame(values, index=names, columns=parameters)

    return Sensitivities(
        converged=computed,
        failure=s.failure,
        values=pd.Series(s.values, index=names, name="value") if computed else None,
        parameters=(pd.Series(s.parameter_values, index=parameters, name="value")
                    if computed else None),
        derivatives=frame(s.derivatives) if computed else None,
        normalised=frame(s.normalised) if computed else None,
        quantities=quantities.set_index("name"),
        newton_iterations=int(s.newton_iterations),
        bed=_bed_result(s.bed),
    )


@dataclasses.dataclass(repr=False)
class FitResult(_Checked):
    """hcrhost's calibration: the estimates with their standard errors, 95 %
    intervals and identifiability (``parameters``, one row per parameter),
    the ``correlation`` matrix, the weighted residuals at the optimum
    (``residuals``, one row per measurement), the objective before and
    after, the residual variance s^2 and Ceres' termination. ``identifiable``
    is false when the data leave some combination of the parameters
    undetermined; ``weak_directions`` lists each as (singular value,
    {parameter: exponent}): multiplying every parameter by c**exponent leaves
    the predictions unchanged. ``parameters`` marks an estimate on its bound
    (``at_bound``: "lower", "upper" or "") and an interval cut at one.
    ``interrupted``: stopped by Ctrl-C, the best point so far without
    statistics (raised as KeyboardInterrupt, this result its ``result``)."""

    converged: bool
    interrupted: bool
    identifiable: bool
    threads: int
    weak_directions: list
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

    def _detail(self) -> str:
        # Ceres' termination is in .termination (and, not converged, the failure).
        return f" ({self.iterations} iterations, {self.bed_solves} bed solves)"

    def _headline(self):
        rows = [("objective_start", self.objective_start, ""),
                ("objective_end", self.objective_end, ""),
                ("observations", self.observations, ""),
                ("identifiable", self.identifiable, "")]
        p = self.parameters
        for name in list(p.index)[:_SHOWN_PARAMETERS]:
            rows.append((name, f"{_number(p.loc[name, 'estimate'])} "
                               f"± {_number(p.loc[name, 'standard_error'])}", ""))
        if len(p) > _SHOWN_PARAMETERS:
            rows.append(("...", f"{len(p) - _SHOWN_PARAMETERS} more in .parameters", ""))
        return rows


# A fit's repr lists the first few estimates; the rest are in .parameters.
_SHOWN_PARAMETERS = 4


def _fit_result(s) -> FitResult:
    import pandas as pd

    names = list(s.parameter_names)
    parameters = pd.DataFrame({
        "name": names,
        "log": list(s.log),
        "start": s.start,
        "estimate": s.estimate,
        "standard_error": s.standard_error,
        "lower95": s.lower95,
        "upper95": s.upper95,
        "identifiable": list(s.identifiable),
        "undetermined_share": s.undetermined_share,
        "at_bound": list(s.at_bound),
        "interval_cut_lower": list(s.cut_lower),
        "interval_cut_upper": list(s.cut_upper),
    }).set_index("name")
    failure = s.failure or ("" if s.converged else s.termination)
    return FitResult(
        converged=bool(s.converged) and not s.failure,
        interrupted=bool(s.interrupted),
        identifiable=bool(s.all_identifiable),
        threads=int(s.threads),
        weak_directions=[(float(v), dict(e)) for v, e in s.weak_directions],
        failure=failure,
        termination=s.termination,
        iterations=int(s.iterations),
        bed_solves=int(s.bed_solves),
        seconds=float(s.seconds),
        observations=int(s.observations),
        objective_start=float(s.objective_start),
        objective_end=float(s.objective_end),
        residual_variance=float(s.residual_variance),
        singular_values=s.singular_values,
        parameters=parameters,
        correlation=pd.DataFrame(s.correlation, index=names, columns=names),
        residuals=pd.DataFrame(
            s.residuals,
            columns=["run", "quantity", "measured", "predicted", "sd", "weighted_residual"],
        ),
    )
