"""Host settings made through hcrkin.host stay until set again; a Case
method sets its case's own (its numbers are in them) and says so, once, when
that replaces one made through hcrkin.host."""

import warnings

import pytest

import hcrkin
from hcrkin import host

# (what the user sets, how it is read back, the value, the setting's name in
# the warning, the case field that gives it, the example case's value)
SETTINGS = [
    (lambda v: setattr(host, "pressure_unit", v), lambda: host.pressure_unit, "bar",
     "pressure_unit", "host.pressure_unit", "kPa"),
    (lambda v: host.set_setting("SPAR", v), lambda: host.int_setting("SPAR"), 7,
     "SPAR", "settings.SPAR", 0),
    (lambda v: host.set_setting("MDIR", v), lambda: host.text_setting("MDIR"), "/plant/models",
     "MDIR", "settings.MDIR", None),  # the case file's directory
]


@pytest.mark.parametrize("set_it, read, value, name, field, case_value", SETTINGS,
                         ids=[s[3] for s in SETTINGS])
def test_a_case_says_when_it_replaces_a_setting_made_on_the_host(example, set_it, read, value,
                                                                 name, field, case_value):
    set_it(value)
    plugin = hcrkin.Plugin()
    plugin.deactc(5)  # calls into the plug-in leave it alone
    assert read() == value
    with pytest.warns(hcrkin.HostSettingWarning) as caught:
        example.solve_block(plugin)
    (w,) = [w for w in caught if f"host's {name} " in str(w.message)]
    assert field in str(w.message) and repr(value) in str(w.message)
    assert example.source in str(w.message)
    after = read()
    assert after != value
    if case_value is not None:
        assert after == case_value
    # Said once: the setting is the case's now.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        example.solve_block(plugin)


def test_the_mdl_name_made_on_the_host_is_replaced_and_said(example):
    host.set_model_name("DEACTC", "DEACT99")
    with pytest.warns(hcrkin.HostSettingWarning, match=r"MDL DEACTC to 'DEACT01' "
                      r"\(settings\.MDL\.DEACTC, or its default\), replacing 'DEACT99'"):
        example.apply_host_settings()


def test_no_word_when_the_case_asks_for_what_the_host_has(example):
    host.pressure_unit = "kPa"
    host.set_setting("SPAR", 0)
    in_bar = example.with_changes({"host.pressure_unit": "bar",
                                   "stream.pressure.value": 150.0})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        example.solve_block()
        host.pressure_unit = "bar"
        in_bar.solve_block()
    assert host.pressure_unit == "bar"


def test_a_setting_stays_through_plugin_calls_and_reads(example):
    problem = example.block_problem()
    x = problem.at(problem.initial_point())
    host.pressure_unit = "bar"
    plugin = hcrkin.Plugin()
    for _ in range(3):
        plugin.block("R", x, problem.record, problem.n)
        assert host.pressure_unit == "bar" and host.pressure_ratio == pytest.approx(0.980665)
        repr(host), host.registrations, host.events
    assert host.pressure_unit == "bar"
