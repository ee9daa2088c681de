#!/usr/bin/env python3
"""hcrhost cycle --json against docs/cycle-schema.json, and the picture.

The example's run to its end-of-run temperature, the same without a limit,
and a limit never reached (exit 9) must all be valid documents; the
picture must be well-formed XML with its axes labelled, the limit drawn and
the predicted end of run stated.

    cycle_schema_test.py SCHEMA EXAMPLE HCRHOST LIBRARY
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
    schema_path, example, hcrhost, library = sys.argv[1:5]
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    scratch = tempfile.mkdtemp(prefix="hcrhost_cycle_schema_")
    failures = []
    try:
        with open(example) as f:
            case = json.load(f)
        del case["run_length"]["end_of_run_temperature"]
        no_limit = os.path.join(scratch, "no_limit.json")
        with open(no_limit, "w") as f:
            json.dump(case, f)
        svg = os.path.join(scratch, "cycle.svg")
        svg_activity = os.path.join(scratch, "cycle_activity.svg")
        runs = [
            ([example, "--svg", svg], 0),
            ([no_limit], 0),
            ([example, "--activity", "--svg", svg_activity], 0),
            ([example, "--sensitivities"], 0),
            ([no_limit, "--sensitivities"], 0),
            ([example, "--set", "run_length.end_of_run_temperature.value=450",
              "--set", "run_length.run_end_max=30"], 9),
        ]
        documents = []
        for args, status in runs:
            p = subprocess.run([hcrhost, "cycle", *args, "--json", "--lib", library],
                               capture_output=True, text=True, timeout=120)
            if p.returncode != status:
                failures.append(f"{args}: exit {p.returncode}, expected {status}: {p.stderr}")
                continue
            document = json.loads(p.stdout)
            documents.append(document)
            for e in validator.iter_errors(document):
                failures.append(f"{args}: {'/'.join(map(str, e.absolute_path))}: {e.message}")
        ok = documents[0] if documents else None
        if ok is not None:
            svg_ns = "{http://www.w3.org/2000/svg}"
            root = ElementTree.parse(svg).getroot()
            texts = [t.text or "" for t in root.iter(svg_ns + "text")]
            for label in ("temperature, C", "heavy conversion, %",
                          "run variable t, months on stream", "end-of-run limit 390.0 C (inlet)"):
                if label not in texts:
                    failures.append(f"the picture lacks the label {label!r}: {texts}")
            root = ElementTree.parse(svg_activity).getroot()
            texts = [t.text or "" for t in root.iter(svg_ns + "text")]
            for label in ("heavy conversion and activity, %",
                          "activity holding the target, % of fresh"):
                if label not in texts:
                    failures.append(f"the activity picture lacks the label {label!r}: {texts}")
            stated = f"predicted end of run at t = {ok['end_of_run']['t']:.2f} months on stream"
            if stated not in texts:
                failures.append(f"the picture does not state {stated!r}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print(f)
    if not failures:
        print(f"{len(runs)} documents valid, the picture labelled")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
