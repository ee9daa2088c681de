"""The results print short: what they are, whether they converged and the
headline numbers with their units; in a notebook, a small escaped table."""

import dataclasses
import html.parser

import pytest

from conftest import SOURCE

import hcrkin

CALIBRATION = SOURCE / "examples" / "calibration" / "vgo_calibration.json"
TEST_RUNS = SOURCE / "examples" / "vgo_test_runs.csv"

# A repr a reader takes in at a glance.
MAX_CHARACTERS, MAX_LINES = 600, 12


@pytest.fixture(scope="module")
def results(example):
    """One result of every kind: name -> (result, converged?)."""
    fit = hcrkin.Case.load(CALIBRATION).fit(TEST_RUNS, stages=5, max_iterations=1)
    return {
        "block": (example.solve_block(), True),
        "bed": (example.solve_bed(), True),
        "bed_not_converged": (example.solve_bed(max_iterations=1), False),
        "deactivation": (example.deactivation_run(), True),
        "light_ends": (example.light_ends(), True),
        "sensitivities": (example.sensitivity(["bed.temperature", "reactions[2].multiplier"]),
                          True),
        "fit_stopped": (fit, fit.converged),
    }


class Tags(html.parser.HTMLParser):
    """Checks that every tag opened is closed, in order; collects the text."""

    def __init__(self):
        super().__init__()
        self.open, self.seen, self.text = [], [], []

    def handle_starttag(self, tag, attrs):
        self.open.append(tag)
        self.seen.append(tag)

    def handle_endtag(self, tag):
        assert self.open and self.open[-1] == tag, f"</{tag}> closes {self.open}"
        self.open.pop()

    def handle_data(self, data):
        self.text.append(data)


def parsed(text):
    p = Tags()
    p.feed(text)
    p.close()
    assert not p.open, f"left open: {p.open}"
    return p


KINDS = ["block", "bed", "bed_not_converged", "deactivation", "light_ends", "sensitivities",
         "fit_stopped"]


@pytest.mark.parametrize("kind", KINDS)
def test_repr_is_short_and_says_what_and_whether(results, kind):
    result, good = results[kind]
    assert good == result._good()  # the fixture's expectation, from the result itself
    text = repr(result)
    assert len(text) < MAX_CHARACTERS and len(text.splitlines()) <= MAX_LINES, text
    first = text.splitlines()[0]
    assert first.startswith(f"<hcrkin.{type(result).__name__}: ")
    if isinstance(result, hcrkin.LightEnds):
        assert (" ok>" in first or first.endswith(": ok>")) == result.ok
    else:
        assert first.split(": ", 1)[1].startswith("converged" if good else "did not converge")


@pytest.mark.parametrize("kind", KINDS)
def test_html_is_a_well_formed_table(results, kind):
    result, _ = results[kind]
    p = parsed(result._repr_html_())
    assert p.seen[:2] == ["table", "caption"]
    assert type(result).__name__ in "".join(p.text)


def test_headline_numbers_carry_units(results):
    bed, _ = results["bed"]
    text = repr(bed)
    for key in ("heavy_conversion", "sulfur_removal", "hydrogen_consumed"):
        assert key in text
    unit = {q.key: q.unit for q in hcrkin.results.OUTLET_QUANTITIES}["hydrogen_consumed"]
    assert f"{bed.hydrogen_consumed:.6g} {unit}" in text
    run, _ = results["deactivation"]
    assert f"{run.end_temperature:.6g} K" in repr(run)


def test_html_escapes_what_it_shows(results):
    bed, _ = results["bed_not_converged"]
    hostile = dataclasses.replace(bed, failure="<script>alert(1)</script> & more")
    p = parsed(hostile._repr_html_())
    assert "script" not in p.seen
    assert "<script>alert(1)</script> & more" in "".join(p.text)
    assert "<script>" in repr(hostile)  # plain text as it is


def test_host_and_block_problem_have_short_reprs(example):
    for thing, words in ((hcrkin.host, "pressure unit"),
                         (example.block_problem(), "25 equations")):
        text = repr(thing)
        assert words in text and len(text) < MAX_CHARACTERS and "\n" not in text
