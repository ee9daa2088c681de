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


def main():
    schema_path, example, hcrhost, library, reactor = sys.argv[1:6]
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    scratch = tempfile.mkdtemp(prefix="hcrhost_run_schema_")
    svg = os.path.join(scratch, "bed.svg")
    reactor_svg = os.path.join(scratch, "reactor.svg")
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
        "the three-bed reactor": ([reactor, "--bed-svg", reactor_svg], 0),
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
        if name == "the three-bed reactor" and len(bed["beds"]) != 3:
            failures.append(f"{name}: {len(bed['beds'])} beds reported")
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

    shutil.rmtree(scratch)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
