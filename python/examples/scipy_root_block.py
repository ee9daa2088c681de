#!/usr/bin/env python3
"""Solve the reactor block of a case with scipy.optimize.root, from the
plug-in's own residuals and analytic Jacobian.

    PYTHONPATH=build/python python3 python/examples/scipy_root_block.py \
        examples/vgo_hydrocracker.json

The case lays the block out (the pressure, the component flows, the 25 block
variables and the parameters in one vector x, and the block's index record);
the 25 block variables are the unknowns, everything else stays fixed. The
start is the block's own initial point ('I') with every variable moved by up
to 10 percent, so that the solver has some work to do.
"""

import argparse
import sys

import numpy as np
import scipy.optimize

import hcrkin


def solve(case_path, seed=1, spread=0.10, method="hybr"):
    """Returns (scipy's result, the block problem, the start point)."""
    case = hcrkin.Case.load(case_path)
    problem = case.block_problem()
    plugin, record, n = problem.plugin, problem.record, problem.n
    unknowns = problem.unknowns

    def residuals_and_jacobian(v):
        x = problem.x.copy()
        x[unknowns] = v
        f = plugin.block("R", x, record, n)
        # 'J' answers every entry of the block's rows: the columns of the
        # flows, parameters and pressure too. The unknowns' columns make the
        # square matrix; entries at one position add up in tocsr().
        jac = plugin.block("J", x, record, n).tocsr()[:, unknowns]
        return f, jac.toarray()

    rng = np.random.default_rng(seed)
    v_initial = problem.initial_point()
    v_start = v_initial * (1.0 + spread * rng.uniform(-1.0, 1.0, v_initial.size))
    # The block variables span eight orders of magnitude (inhibition factors
    # near 1e-3, mass flows near 6e4): scaled by the start, every variable's
    # step counts relative to its own size in the convergence test.
    options = {"xtol": 1e-14, "diag": 1.0 / np.abs(v_start)}
    result = scipy.optimize.root(
        residuals_and_jacobian, v_start, jac=True, method=method, options=options
    )
    return result, problem, v_start


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", help="case file, e.g. examples/vgo_hydrocracker.json")
    parser.add_argument("--seed", type=int, default=1, help="seed of the start perturbation")
    args = parser.parse_args(argv)

    result, problem, v_start = solve(args.case, seed=args.seed)
    f = problem.residuals(result.x)
    print(f"scipy.optimize.root: {result.message}")
    print(f"  {result.nfev} evaluations, max |F| at the solution {np.max(np.abs(f)):.3e}")
    print(f"  {'variable':<22}{'start':>16}{'solution':>18}")
    for name, start, value in zip(problem.names, v_start, result.x):
        print(f"  {name:<22}{start:16.8g}{value:18.10g}")
    return 0 if result.success else 1


if __name__ == "__main__":
    sys.exit(main())
