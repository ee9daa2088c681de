#!/usr/bin/env python3
"""hcrhost run --json against docs/run-schema.json, and the bed's picture.

The worked example (with its bed), the same bed stopped before it converges
(exit 1, no outlet, no profile), the example without its bed, the example
with a design specification and the three-bed reactor (with its beds'
figures and its yields by cut) must all be valid documents; the bed's and the
reactor's pictures must be well-formed XML with their axes
labelled.

    run_schema_test.py SCHEMA EXAMPLE HCRHOST LIBRARY REACTOR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

try:
    import jsonschema
except ImportError:
    sys.exit("python3-jsonschema is missing: scripts/setup installs it")


def yields_chart_failures(path, yields, case_path):
    """The yields chart against the run's JSON: the axis labels, the case's
    title, the hydrogen consumed, and one bar per cut in the case's order
    whose length is its yield times one scale, each labelled with its value."""
    if yields is None:
        return ["the yields chart: the reactor's run gave no yields"]
    svg_ns = "{http://www.w3.org/2000/svg}"
    try:
        root = ElementTree.parse(path).getroot()
    except (ElementTree.ParseError, OSError) as e:
        return [f"the yields chart: {e}"]
    failures = []
    texts = [t.text or "" for t in root.iter(svg_ns + "text")]
    with open(case_path) as f:
        title = json.load(f)["title"]
    for label in ("yield, wt% of the fresh feed", "cut", title):
        if label not in texts:
            failures.append(f"the yields chart lacks the label {label!r}")
    hydrogen = yields["reactor"]["hydrogen_consumed"]
    stated = [t for t in texts if t.startswith("Hydrogen consumed")]
    want = [f"{hydrogen['wt_pct']:.2f} wt%", f"{hydrogen['Nm3_per_m3']:.0f} Nm3/m3"]
    if len(stated) != 1 or not all(w in stated[0] for w in want):
        failures.append(f"the yields chart states the hydrogen as {stated}, expected {want}")
    cuts = yields["reactor"]["cuts"]
    bars = [r for r in root.iter(svg_ns + "rect") if r.get("class") == "bar"]
    if [b.get("data-cut") for b in bars] != [c["name"] for c in cuts]:
        return failures + [f"the yields chart's bars {[b.get('data-cut') for b in bars]}"]
    # One scale for all, the widths being written to a thousandth of a pixel.
    widths = [float(b.get("width")) for b in bars]
    scale = sum(widths) / sum(c["wt_pct"] for c in cuts)
    for width, cut in zip(widths, cuts):
        if not width > 0 or abs(width - scale * cut["wt_pct"]) > 1e-5 * width + 1e-3:
            failures.append(f"the yields chart's bar of {cut['name']} is not to scale")
        if f"{cut['wt_pct']:.2f} %" not in texts:
            failures.append(f"the yields chart lacks the value of {cut['name']}")
    print("well-formed: the yields chart")
    return failures


def main():
    schema_path, example, hcrhost, library, reactor = sys.argv[1:6]
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    scratch = tempfile.mkdtemp(prefix="hcrhost_run_schema_")
    svg = os.path.join(scratch, "bed.svg")
    reactor_svg = os.path.join(scratch, "reactor.svg")
    yields_svg = os.path.join(scratch, "yields.svg")
    reactor_yields = None
    with open(example) as f:
        case = json.load(f)
    del case["bed"]
    no_bed = os.path.join(scratch, "no_bed.json")
    with open(no_bed, "w") as f:
        json.dump(case, f)

    failures = []
    runs = {
        "the example": ([example, "--bed-svg", svg], 0),
        "a bed stopped after 2 iterations": ([example, "--max-iterations", "2"], 1),
        "the example without its bed": ([no_bed], 0),
        "the example with a design specification": (
            [example, "--spec", "heavy_conversion=0.08", "--free", "bed.temperature"], 0),
        "the three-bed reactor": ([reactor, "--bed-svg", reactor_svg, "--yields-svg", yields_svg],
                                  0),
    }
    for name, (args, want) in runs.items():
        done = subprocess.run([hcrhost, "run", *args, "--json", "--no-svg", "--lib", library],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if done.returncode != want:
            failures.append(f"{name}: exit {done.returncode}, expected {want}: {done.stderr}")
            continue
        document = json.loads(done.stdout)
        for error in validator.iter_errors(document):
            path = "/".join(map(str, error.absolute_path))
            failures.append(f"{name}: {path}: {error.message}")
        bed = document.get("bed")
        if name == "the example without its bed" and bed is not None:
            failures.append(f"{name}: has a bed")
        if ("yields" in document) != (name == "the three-bed reactor"):
            failures.append(f"{name}: yields only where the case has product cuts")
        if want == 1 and (bed["converged"] or bed["outlet"] is not None or bed["profile"]):
            failures.append(f"{name}: reported as converged or with results")
        if name == "the example with a design specification":
            # The conversion met, the temperature it took reported as the
            # bed's, and the residual of the design specification in every line.
            design = bed["specifications"][0]
            if abs(design["achieved"] - 0.08) > 1e-9 or bed["outlet"]["heavy_conversion"] != \
                    design["achieved"] or bed["temperature"]["value"] != design["value"]:
                failures.append(f"{name}: {design} against the bed's {bed['temperature']}")
            if any(len(line["specification_residuals"]) != 1 for line in bed["iterations"]):
                failures.append(f"{name}: an iteration without the design specification's residual")
        if name == "the three-bed reactor":
            if len(bed["beds"]) != 3:
                failures.append(f"{name}: {len(bed['beds'])} beds reported")
            reactor_yields = document["yields"]
            if reactor_yields["svg"] != yields_svg:
                failures.append(f"{name}: the yields chart named {reactor_yields['svg']!r}")
        print(f"valid: {name}")

    try:
        root = ElementTree.parse(svg).getroot()
        texts = [t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text")]
        for label in ("catalyst fraction", "conversion, %", "sulfur, wt%",
                      "nitrogen, ppm by weight", "aromatic carbon, wt%", "hydrogen, kmol/h",
                      "H2S, kmol/h", "NH3, kmol/h"):
            if label not in texts:
                failures.append(f"the picture lacks the label {label!r}")
        if not any(case["title"] in t for t in texts):
            failures.append("the picture lacks the case's title")
        print("well-formed: the bed's picture")
    except (ElementTree.ParseError, OSError) as e:
        failures.append(f"the picture: {e}")

    try:
        root = ElementTree.parse(reactor_svg).getroot()
        texts = [t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text")]
        for label in ("catalyst fraction", "temperature, \u00b0C", "pressure, bar",
                      "conversion, %", "hydrogen, kmol/h"):
            if label not in texts:
                failures.append(f"the reactor's picture lacks the label {label!r}")
        print("well-formed: the reactor's picture")
    except (ElementTree.ParseError, OSError) as e:
        failures.append(f"the reactor's picture: {e}")

    failures += yields_chart_failures(yields_svg, reactor_yields, reactor)
    shutil.rmtree(scratch)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
