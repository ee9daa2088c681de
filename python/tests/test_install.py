"""cmake --install places the package so that, with the documented
PYTHONPATH of the prefix and nothing of the build tree, `import hcrkin`
works and loads the installed plug-in."""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest


def test_installed_package_imports_and_loads_the_installed_plugin(tmp_path):
    cmake, build = os.environ.get("HCRKIN_CMAKE"), os.environ.get("HCRKIN_BUILD_DIR")
    if cmake is None or build is None:
        pytest.skip("HCRKIN_CMAKE and HCRKIN_BUILD_DIR are set by ctest")
    prefix = tmp_path / "prefix"
    for component in ("runtime", "python"):
        subprocess.run([cmake, "--install", build, "--prefix", str(prefix), "--component",
                        component], check=True, capture_output=True)
    site = prefix / "lib" / "python3" / "dist-packages"
    assert (site / "hcrkin" / "__init__.py").is_file()
    assert (site / "hcrkin" / "py.typed").is_file()  # the type hints are meant (PEP 561)

    script = textwrap.dedent(
        """
        import json, sys
        import numpy as np
        import hcrkin
        p = hcrkin.Plugin()
        x = np.ones(200)
        record = np.array([-1, 0, 1, -1, -1, -1, 100, 130], dtype=np.int64)
        f = p.block("R", x, record)
        print(json.dumps({"package": hcrkin.__file__, "plugin": p.path,
                          "services": hcrkin.host.services_library,
                          "residuals": len(f), "version": hcrkin.__version__,
                          "names": len(hcrkin.variables("QW_HCR_UKINGEQN"))}))
        """
    )
    # Only the prefix: no build tree on the path, started elsewhere.
    env = {"PATH": os.environ["PATH"], "PYTHONPATH": str(site), "PYTHONDONTWRITEBYTECODE": "1"}
    for preload in ("LD_PRELOAD", "ASAN_OPTIONS"):
        if preload in os.environ:
            env[preload] = os.environ[preload]
    out = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, check=True,
                         capture_output=True, text=True)
    import json

    got = json.loads(out.stdout)
    for key in ("package", "plugin", "services"):
        assert pathlib.Path(got[key]).resolve().is_relative_to(prefix.resolve()), got
    assert pathlib.Path(got["plugin"]).name == "libhcrkin.so.0"
    assert got["residuals"] == 25 and got["names"] > 25
