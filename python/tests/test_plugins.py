"""Loading: the plug-in's host-service references bind to the package's
services, several plug-in copies hold separate library state, and the
default library is the build tree's (or the installed) one."""

import os
import subprocess
import sys
import textwrap

import numpy as np

import hcrkin

# The limit of initialise requests each user model accepts in the life of a
# loaded library.
INITIALISE_LIMIT = 10


def initialise_until_refused(plugin, limit):
    """IFLAG of `limit + 1` initialise requests to DEACTC."""
    return [plugin.deactc(1).iflag for _ in range(limit + 1)]


def test_copies_hold_separate_registration_state():
    first, second = hcrkin.Plugin(), hcrkin.Plugin()
    assert first.path == second.path
    assert initialise_until_refused(first, INITIALISE_LIMIT) == [1] * INITIALISE_LIMIT + [-1]
    # The second copy's DEACTC has its own count, and HCRLTEND of the first
    # its own record.
    assert second.deactc(1).iflag == 1
    assert first.hcrltend(1).iflag == 1


def test_one_file_loaded_twice_without_copies_is_one_library():
    shared = [hcrkin.Plugin(copy=False), hcrkin.Plugin(copy=False)]
    for _ in range(INITIALISE_LIMIT):
        assert shared[0].deactc(1).iflag == 1
    assert shared[1].deactc(1).iflag == -1


def test_the_plugin_calls_the_package_services(example):
    plugin = hcrkin.Plugin()
    problem = example.block_problem(plugin)
    x = problem.at(problem.initial_point())
    with hcrkin.host.recording() as calls:
        plugin.block("R", x, problem.record, problem.n)
    assert [c["service"] for c in calls] == [
        "KSV_EUCINDEX",
        "KSV_EUCDEF",
        "KSV_EUCCONV",
        "KSV_EUCCONV",
    ]
    assert calls[0]["texts"] == ["kg/cm2"] and calls[0]["lengths"] == [6]

    # The rate's 'J' takes the logarithm of C(a2) from KSV_DLN, once.
    r = problem.reactions[0]
    with hcrkin.host.recording() as calls:
        plugin.rate("J", x, problem.rate_records[0], r.number, r.reactant, r.exponent_component,
                    r.product, r.q, r.reverse, r.reverse_residual)
    assert [c["service"] for c in calls] == ["KSV_DLN"]
    assert calls[0]["reals"] == [x[problem.record[2] + r.exponent_component - 1]]


def test_services_become_global_for_libraries_loaded_later():
    # In a fresh interpreter: the plug-in cannot be loaded on its own, since
    # nothing provides the host services; after importing hcrkin it can,
    # even with ctypes.
    script = textwrap.dedent(
        f"""
        import ctypes
        library = {hcrkin.default_library()!r}
        try:
            ctypes.CDLL(library)
            print("loaded without services")
        except OSError as e:
            print("before:", e)
        import hcrkin
        ctypes.CDLL(library)
        print("after: loaded")
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True).stdout
    assert "before:" in out and "undefined symbol: KSV_" in out
    assert "after: loaded" in out


def test_default_library():
    path = hcrkin.default_library()
    assert os.path.isfile(path)
    build = os.environ.get("HCRKIN_BUILD_DIR")
    if build is not None and hcrkin.__file__.startswith(build):
        assert path == os.path.join(build, "lib", "libhcrkin.so")
    assert hcrkin.Plugin().path == path


def test_host_settings_reach_the_models():
    plugin = hcrkin.Plugin()
    hcrkin.host.set_model_name("HCRLTEND", "SPLIT7")
    hcrkin.host.set_setting("MDIR", "/plant/models")
    with hcrkin.host.recording() as calls:
        assert plugin.register("HCRLTEND") == 1
    answers = {c["texts"][0]: c for c in calls if c["service"] == "KSV_CHAR"}
    assert set(answers) == {"MDL", "MDIR"}
    assert hcrkin.host.registrations[-1]["name"] == "SPLIT7"
    assert hcrkin.host.text_setting("MDIR") == "/plant/models"
    hcrkin.host.pressure_unit = "bar"
    assert hcrkin.host.pressure_ratio == 98066.5 / 1e5
    hcrkin.host.pressure_unit = "kPa"
    assert np.isclose(hcrkin.host.pressure_ratio, 98.0665)
