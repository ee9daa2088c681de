"""The plug-in called from Python answers with the very numbers hcrhost
prints for the example case: every comparison here is exact (==), no
tolerance. The package's host services are hcrhost's, so the unit ratio,
the pressure and the registrations agree too."""

import numpy as np

import hcrkin


def test_host_services_answer_as_hcrhost(hcrhost_run, example):
    problem = example.block_problem()
    assert hcrkin.host.pressure_unit == hcrhost_run["host"]["pressure_unit"]
    assert hcrkin.host.pressure_ratio == hcrhost_run["host"]["U"]
    assert problem.x[problem.record[1]] == hcrhost_run["host"]["PR"]


def test_block_structure_initial_point_and_solution(hcrhost_run, example):
    block = hcrhost_run["block"]
    problem = example.block_problem()
    assert problem.structure_entries == block["structure_entries"]

    # 'I' then 'R': the largest residual at the initial point.
    f0 = problem.residuals(problem.initial_point())
    assert np.max(np.abs(f0)) == block["initial_max_residual"]

    # At hcrhost's solution the residuals are exactly what its last Newton
    # line reports.
    last = block["newton"][0]["iterations"][-1]
    f = problem.residuals(np.array(block["variables"]))
    assert np.max(np.abs(f)) == last["residual_max"]
    assert np.sqrt(np.dot(f, f)) == last["residual_norm"]


def test_block_variables_and_stream(hcrhost_run, example):
    result = example.solve_block()
    assert result.converged
    assert result.v.tolist() == hcrhost_run["block"]["variables"]
    for prop in hcrhost_run["block"]["stream"].values():
        assert result.v[prop["V"] - 1] == prop["value"]
    assert result.iterations.to_dict("records") == hcrhost_run["block"]["newton"][0]["iterations"]


def test_rates_at_the_solution(hcrhost_run, example):
    problem = example.block_problem()
    expected = hcrhost_run["rates"]
    at_solution = problem.rates(np.array(hcrhost_run["block"]["variables"]))
    assert at_solution == [r["rate"] for r in expected]
    table = example.solve_block().rates
    for row, want in zip(table.to_dict("records"), expected):
        assert row == want


def test_light_ends_split_fractions(hcrhost_run, example):
    split = example.light_ends()
    want = hcrhost_run["light_ends"]
    assert split.ok == want["ok"]
    assert split.max_residual == want["max_residual"]
    for got, group in zip(split.groups.to_dict("records"), want["groups"]):
        assert (got["first"], got["last"], got["repeats"]) == (
            group["first"],
            group["last"],
            group["repeats"],
        )
        fractions = split.fractions["fraction"].to_numpy()[group["first"] - 1 : group["last"]]
        assert fractions.tolist() == group["fractions"]
        assert got["sum"] == group["sum"]


def test_deactivation_residuals_at_hcrhost_solution(hcrhost_run, example):
    plugin = hcrkin.Plugin()
    example.apply_host_settings()
    assert plugin.register("DEACTC") == 1
    answer = plugin.deactc(2, np.array(hcrhost_run["deactivation"]["xm"]))
    assert answer.iflag == 2
    assert np.max(np.abs(answer.fm)) == hcrhost_run["deactivation"]["max_residual"]


def test_registration_as_hcrhost_reports_it(hcrhost_run, example):
    plugin = hcrkin.Plugin()  # a fresh copy: its models register for the first time
    example.apply_host_settings()
    before = len(hcrkin.host.events)
    assert plugin.register("DEACTC") == 1
    assert plugin.register("HCRLTEND") == 1
    assert hcrkin.host.events[before:] == hcrhost_run["registration"]
