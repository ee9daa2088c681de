#!/usr/bin/env python3
"""hcrhost cycle --vary --json against docs/cycle-sweep-schema.json.

A grid with rows of every kind the example gives (a run length, a limit
below the start of run, a case the reader refuses) must be a valid
document, its statuses those the schema lists and every path of the grid
in every row's values.

    cycle_sweep_schema_test.py SCHEMA EXAMPLE HCRHOST LIBRARY
"""
import json
import subprocess
import sys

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
    # A negative catalyst amount is a case the bed's reader refuses.
    grid = ["--vary", "run_length.end_of_run_temperature.value=360,390",
            "--vary", "bed.beds[0].catalyst_amount.value=7,-1"]
    p = subprocess.run([hcrhost, "cycle", example, *grid, "--json", "--lib", library],
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        sys.exit(f"exit {p.returncode}: {p.stderr}")
    document = json.loads(p.stdout)
    failures = [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
                for e in validator.iter_errors(document)]
    statuses = {row["status"] for row in document["rows"]}
    for wanted in ("ok", "limit_below_start", "case_refused"):
        if wanted not in statuses:
            failures.append(f"no row of status {wanted}: {sorted(statuses)}")
    for row in document["rows"]:
        if sorted(row["values"]) != sorted(document["paths"]):
            failures.append(f"row {row['index']}: values {row['values']}")
    if failures:
        sys.exit("\n".join(failures))
    print(f"{len(document['rows'])} rows valid")


if __name__ == "__main__":
    main()
