"""Releasing a plug-in copy: close(), the with block and dropping the last
reference unmap it, so that re-running a notebook cell does not pile up
copies; the host forgets the user models registered from it, so that a copy
mapped at the same addresses later registers afresh; a closed Plugin says so."""

import gc
import os

import numpy as np
import pytest

import hcrkin

# The private copies are temporary files the loader maps by their names
# (removed at once, so the mapping shows "(deleted)").
COPY_MARK = "hcrkin-plugin-"


def mappings() -> list[str]:
    with open("/proc/self/maps") as f:
        return f.read().splitlines()


def files_mapped() -> int:
    """Mappings of files (the libraries and their copies), not of memory."""
    return sum(len(line.split()) > 5 and line.split()[5].startswith("/") for line in mappings())


# Under AddressSanitizer its allocator maps regions of its own as it goes,
# so the count of all mappings is the plain build's test only.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def copies_mapped() -> int:
    """The private copies mapped, by their files' names."""
    return len({word for line in mappings() for word in line.split() if COPY_MARK in word})


def test_fifty_copies_opened_and_closed_leave_the_mappings_as_they_were():
    # One round first, so that what the first use of a copy allocates for
    # good (the loader's and the allocator's own tables) is counted before.
    with hcrkin.Plugin() as p:
        p.register("DEACTC")
    gc.collect()
    before, files_before, copies_before = len(mappings()), files_mapped(), copies_mapped()
    for _ in range(50):
        with hcrkin.Plugin() as p:
            assert copies_mapped() == copies_before + 1
            assert p.register("DEACTC") == 1
    for _ in range(50):  # a notebook cell run again: the name is rebound
        p = hcrkin.Plugin()
    del p
    gc.collect()
    assert (files_mapped(), copies_mapped()) == (files_before, copies_before)
    if not SANITIZED:
        assert len(mappings()) == before


def test_a_copy_mapped_where_a_closed_one_was_registers_afresh():
    # The registration service knows a model by the address of its record;
    # a new copy often lands where the closed one was.
    events = len(hcrkin.host.events)
    known = len(hcrkin.host.registrations)
    for _ in range(5):
        with hcrkin.Plugin() as p:
            assert p.register("HCRLTEND") == 1
            assert len(hcrkin.host.registrations) == known + 1
        assert len(hcrkin.host.registrations) == known
    new = hcrkin.host.events[events:]
    assert len(new) == 5 and all(e.startswith("HCRLTEND registered as ") for e in new), new


def _calls(problem):
    r = problem.reactions[0]
    x = problem.at(problem.initial_point())
    return {
        "block": lambda p: p.block("R", x, problem.record, problem.n),
        "rate": lambda p: p.rate("R", x, problem.rate_records[0], r.number, r.reactant,
                                 r.exponent_component, r.product, r.q, r.reverse,
                                 r.reverse_residual),
        "equality": lambda p: p.equality("R", np.zeros(9), np.arange(12)),
        "product": lambda p: p.product("R", np.zeros(12), np.arange(12)),
        "deactc": lambda p: p.deactc(2),
        "hcrltend": lambda p: p.hcrltend(2),
        "register": lambda p: p.register("DEACTC"),
        "with": lambda p: p.__enter__(),
    }


def test_a_closed_plugin_refuses_every_call(example):
    p = hcrkin.Plugin()
    problem = example.block_problem(p)
    calls = _calls(problem)
    for name, call in calls.items():
        if name != "with":
            call(p)  # each call works on the open copy
    p.close()
    p.close()  # closing again does nothing
    assert p.closed and "(closed)" in repr(p)
    for name, call in calls.items():
        with pytest.raises(ValueError, match="the plug-in was closed") as e:
            call(p)
        assert p.path in str(e.value), name
    for solve in (example.solve_block, example.solve_bed, example.block_problem,
                  example.light_ends):
        with pytest.raises(ValueError, match="the plug-in was closed"):
            solve(p)
    with pytest.raises(ValueError, match="the plug-in was closed"):
        problem.residuals(problem.initial_point())
    with pytest.raises(ValueError, match="the plug-in was closed"):
        hcrkin.sweep(example, {"stream.pressure.value": [120.0]}, plugin=p)


def test_objects_using_a_plugin_keep_it_and_results_outlive_it(example):
    copies = copies_mapped()
    problem = example.block_problem(hcrkin.Plugin())  # no other name holds the Plugin
    assert copies_mapped() == copies + 1
    v = problem.initial_point()
    first = problem.residuals(v)
    with hcrkin.Plugin() as p:
        bed = example.solve_bed(p, stages=4)
    assert copies_mapped() == copies + 1
    np.testing.assert_array_equal(problem.residuals(v), first)
    del problem
    gc.collect()
    assert copies_mapped() == copies
    # A result holds numbers, not pointers into the library it came from.
    assert bed.converged and bed.profile["catalyst_t"].iloc[-1] > 0
    again = example.solve_bed(stages=4)
    assert again.sulfur_removal == bed.sulfur_removal


def test_the_default_plugin_is_loaded_again_once_closed(example):
    first = hcrkin.default_plugin()
    first.close()
    second = hcrkin.default_plugin()
    assert second is not first and not second.closed
    assert example.solve_block().converged


def test_loads_of_the_file_itself_share_one_instance_until_the_last_goes():
    # Without copies the loader keeps one instance per file and counts its
    # loads: closing one leaves the other's library (its DEACTC's count of
    # initialise requests) in place; once both are closed the next load is a
    # fresh instance.
    first, second = hcrkin.Plugin(copy=False), hcrkin.Plugin(copy=False)
    assert first.deactc(1).iflag == 1
    first.close()
    for _ in range(9):
        assert second.deactc(1).iflag == 1
    assert second.deactc(1).iflag == -1  # the eleventh request to the one record
    second.close()
    with hcrkin.Plugin(copy=False) as third:
        assert third.deactc(1).iflag == 1
