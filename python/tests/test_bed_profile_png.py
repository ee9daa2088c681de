"""The example that plots a bed's profile: it runs as a script and writes a
PNG of the panels it draws; a bad case or path is a message and an exit
code, no picture."""

import subprocess
import sys

import numpy as np

from conftest import EXAMPLE, SOURCE

SCRIPT = SOURCE / "python" / "examples" / "bed_profile_png.py"


def run(*args, cwd):
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True)


def test_the_example_writes_the_profile(tmp_path):
    png = tmp_path / "profile.png"
    out = run(EXAMPLE, png, cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    assert "converged in" in out.stdout
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

    import matplotlib.image

    picture = matplotlib.image.imread(png)
    height, width = picture.shape[:2]
    assert (width, height) == (1430, 825)  # 13 x 7.5 inches at 110 dpi
    # Six panels of lines and labels on white: far from a blank picture.
    ink = np.mean(picture[..., :3], axis=2) < 0.5
    assert 0.01 < ink.mean() < 0.5


def test_a_bad_case_or_path_is_refused(tmp_path):
    bad = tmp_path / "bad.json"
    bad.write_text("{}")
    out = run(bad, tmp_path / "x.png", cwd=tmp_path)
    assert out.returncode == 2 and "stream: missing" in out.stderr
    out = run(EXAMPLE, tmp_path / "no" / "such" / "dir.png", "--stages", 5, cwd=tmp_path)
    assert out.returncode == 4 and "cannot write" in out.stderr
    assert not list(tmp_path.rglob("*.png"))
