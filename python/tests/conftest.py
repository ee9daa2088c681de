"""Shared fixtures of the package's tests.

ctest runs each test file with PYTHONPATH at the build tree's package and
the paths below in the environment; run by hand from the source tree,

    PYTHONPATH=build/python python3 -m pytest python/tests

finds the same things in build/.
"""

import json
import os
import pathlib
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(os.environ.get("HCRKIN_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("HCRKIN_BUILD_DIR", SOURCE / "build"))
HCRHOST = pathlib.Path(os.environ.get("HCRKIN_HCRHOST", BUILD / "bin" / "hcrhost"))
EXAMPLE = SOURCE / "examples" / "vgo_hydrocracker.json"

# Subprocesses and Dask workers import the package from the same place.
if "PYTHONPATH" not in os.environ:
    os.environ["PYTHONPATH"] = str(BUILD / "python")
    sys.path.insert(0, str(BUILD / "python"))


@pytest.fixture(scope="session")
def hcrhost_run(tmp_path_factory):
    """hcrhost run of the example, as its JSON document."""
    where = tmp_path_factory.mktemp("hcrhost")
    out = subprocess.run(
        [str(HCRHOST), "run", str(EXAMPLE), "--json", "--no-svg"],
        cwd=where,
        capture_output=True,
        text=True,
        check=True,
    )
    return json.loads(out.stdout)


@pytest.fixture(scope="session")
def example():
    import hcrkin

    return hcrkin.Case.load(EXAMPLE)
