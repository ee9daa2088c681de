"""The example that solves the reactor block with scipy.optimize.root from
the plug-in's residuals and Jacobian: it converges to the block's solution
from a perturbed start, and runs as a script."""

import importlib.util
import subprocess
import sys

import numpy as np

from conftest import EXAMPLE, SOURCE

SCRIPT = SOURCE / "python" / "examples" / "scipy_root_block.py"


def load_example():
    found = importlib.util.spec_from_file_location("scipy_root_block", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_root_converges_to_the_block_solution(hcrhost_run):
    solution = np.array(hcrhost_run["block"]["variables"])
    for seed in (1, 2, 3):
        result, problem, start = load_example().solve(EXAMPLE, seed=seed)
        assert result.success, result.message
        assert np.max(np.abs(start / solution - 1.0)) > 0.01  # a start away from the solution
        assert np.allclose(result.x, solution, rtol=1e-13, atol=0.0)


def test_the_example_runs():
    out = subprocess.run([sys.executable, str(SCRIPT), str(EXAMPLE)], capture_output=True,
                         text=True)
    assert out.returncode == 0, out.stderr
    assert "The solution converged" in out.stdout
    assert "sulfur_wt_pct" in out.stdout
