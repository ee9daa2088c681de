"""Units travel with the columns: ``DataFrame.attrs["units"]`` of the bed's
profile, its outlet and a sweep's rows give each quantity's unit by the one
name the CLI uses, as ``hcrhost run --json`` reports them."""

import hcrkin


def hcrhost_units(document):
    """The units hcrhost run --json gives the outlet's quantities, by key."""
    out = {}
    for where in (document["block"]["stream"], document["bed"]["outlet"]):
        out.update((k, v["unit"]) for k, v in where.items() if isinstance(v, dict) and "unit" in v)
    return out


def test_profile_outlet_and_sweep_carry_hcrhosts_units(example, hcrhost_run):
    want = hcrhost_units(hcrhost_run)
    assert {"sulfur_wt_pct", "hydrogen_consumed"} <= want.keys()
    bed = example.solve_bed(stages=5)
    rows = hcrkin.sweep(example, {"stream.pressure.value": [150.0]}, stages=5, threads=1)
    for frame in (bed.profile, bed.outlet, rows):
        units = frame.attrs["units"]
        names = frame.index if frame.ndim == 1 else frame.columns
        shared = [n for n in names if n in want]
        assert shared, list(names)
        assert {n: units[n] for n in shared} == {n: want[n] for n in shared}
    # Every column of the profile has its entry ("" for a plain number).
    assert set(bed.profile.attrs["units"]) == set(bed.profile.columns)
    assert bed.profile.attrs["units"]["catalyst_t"] == "t"
    assert set(bed.profile_flows.attrs["units"]) == set(bed.profile_flows.columns)


def test_units_stay_with_a_selection(example):
    profile = example.solve_bed(stages=5).profile
    part = profile[["catalyst_t", "sulfur_wt_pct"]].iloc[[0, -1]]
    assert part.attrs["units"]["sulfur_wt_pct"] == profile.attrs["units"]["sulfur_wt_pct"]
