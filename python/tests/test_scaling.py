"""The block variables' nominal magnitudes and bounds in the description
(hcrhost describe --json) against the worked example, and the recipe of
docs/integration.md, section 10, for solvers with a merit function: rows and
variables scaled by the nominal magnitudes, the bounds given as bounds,
scipy's trust-region least squares converges to the block's solution from
every block variable at 1 and from the nominal magnitudes."""

import numpy as np
import pytest
import scipy.optimize

import hcrkin

BLOCK = "QW_HCR_UKINGEQN"
EQUATIONS = 25


def block_variables():
    by_symbol = {v["symbol"]: v for v in hcrkin.metadata.export(BLOCK)["variables"]}
    return [by_symbol[f"V({k})"] for k in range(1, EQUATIONS + 1)]


def nominal():
    return np.array([v["scaling"]["nominal"] for v in block_variables()])


def test_example_lies_within_the_bounds_and_half_a_decade_of_the_nominal(example):
    solution = example.block_problem().initial_point()
    for v, value in zip(block_variables(), solution):
        bounds = v["bounds"]
        if bounds["lower_strict"]:
            assert value > bounds["lower"], v["symbol"]
        else:
            assert value >= bounds["lower"], v["symbol"]
        if bounds["upper"] is not None:
            assert value <= bounds["upper"], v["symbol"]
        # The nominal magnitude is the power of ten nearest the value.
        assert abs(np.log10(value / v["scaling"]["nominal"])) <= 0.5, v["symbol"]


@pytest.mark.parametrize("start", ["ones", "nominal"])
def test_scaled_bounded_least_squares_converges(example, start):
    problem = example.block_problem()
    solution = problem.initial_point()
    n = nominal()

    def jacobian(v):
        return problem.jacobian(v).toarray()

    # Row scales: the size of each row's terms at the nominal point.
    s = np.max(np.abs(jacobian(n)) * n[None, :], axis=1)
    lower, upper = [], []
    for v in block_variables():
        b = v["bounds"]
        # A strict bound as a small margin above it.
        margin = 1e-9 * v["scaling"]["nominal"] if b["lower_strict"] else 0.0
        lower.append(b["lower"] + margin)
        upper.append(np.inf if b["upper"] is None else b["upper"])

    v0 = np.ones(EQUATIONS) if start == "ones" else n.copy()
    result = scipy.optimize.least_squares(
        lambda u: problem.residuals(u * n) / s,
        v0 / n,
        jac=lambda u: jacobian(u * n) * n[None, :] / s[:, None],
        bounds=(np.array(lower) / n, np.array(upper) / n),
        method="trf",
        xtol=1e-15,
        ftol=1e-15,
        gtol=1e-15,
    )
    assert result.success, result.message
    np.testing.assert_allclose(result.x * n, solution, rtol=1e-12, atol=0.0)
