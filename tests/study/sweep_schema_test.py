#!/usr/bin/env python3
"""hcrhost sweep --jsonl against docs/sweep-schema.json (python3-jsonschema).

The worked example (with its deactivation and light-ends sections) over a
grid with a case the case reader refuses, one shard of it, and the example
without the two sections: every line must be valid, the first a header and
the others rows whose fields are the header's columns, in order. Broken
lines must be refused, so that the schema is known to hold something.

    sweep_schema_test.py SCHEMA EXAMPLE HCRHOST LIBRARY
"""
import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile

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
    header_validator = jsonschema.Draft202012Validator({**schema, "$ref": "#/$defs/header"})
    row_validator = jsonschema.Draft202012Validator({**schema, "$ref": "#/$defs/row"})
    scratch = tempfile.mkdtemp(prefix="hcrhost_sweep_schema_")
    with open(example) as f:
        case = json.load(f)
    del case["deactivation"], case["light_ends"]
    bare = os.path.join(scratch, "bare.json")
    with open(bare, "w") as f:
        json.dump(case, f)

    grid = ["--vary", "stream.pressure.value=150,-5,160", "--vary", "bed.temperature.value=380,390"]
    sweeps = {
        "the example": ([example, *grid], 6, None),
        "shard 3 of 3 of it": ([example, *grid, "--shard", "3/3"], 2, "3/3"),
        "the example without its user models' sections": ([bare, *grid], 6, None),
    }
    failures = []
    rows_seen = []
    for name, (args, count, shard) in sweeps.items():
        done = subprocess.run(
            [hcrhost, "sweep", *args, "--stages", "4", "--jsonl", "--quiet", "--lib", library],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        if done.returncode != 0:
            failures.append(f"{name}: exit {done.returncode}: {done.stderr}")
            continue
        lines = [json.loads(line) for line in done.stdout.splitlines()]
        if len(lines) != 1 + count:
            failures.append(f"{name}: {len(lines)} lines, expected {1 + count}")
            continue
        for number, line in enumerate(lines, 1):
            for error in validator.iter_errors(line):
                failures.append(f"{name}: line {number}: {error.message} at {list(error.absolute_path)}")
        header, rows = lines[0], lines[1:]
        if not header_validator.is_valid(header):
            failures.append(f"{name}: line 1 is not a header")
        if header.get("shard") != shard:
            failures.append(f"{name}: shard {header.get('shard')!r}, expected {shard!r}")
        for number, row in enumerate(rows, 2):
            if not row_validator.is_valid(row):
                failures.append(f"{name}: line {number} is not a row")
            if list(row) != header["columns"]:
                failures.append(f"{name}: line {number}: fields {list(row)} are not the columns")
        failed = [row["case"] for row in rows if row["failure"] is not None]
        expected_failed = [2, 3] if shard is None else [2]
        if failed != expected_failed:
            failures.append(f"{name}: failed cases {failed}, expected {expected_failed}")
        has_models = "deactivation_converged" in header["columns"]
        if has_models != (args[0] == example):
            failures.append(f"{name}: the models' columns {'present' if has_models else 'absent'}")
        rows_seen.append((header, rows))

    # Lines the schema must refuse.
    if rows_seen:
        header, rows = rows_seen[0]
        good = next(row for row in rows if row["failure"] is None)
        broken = {
            "a header of another version": {**header, "format_version": 1},
            "a header without columns": {k: v for k, v in header.items() if k != "columns"},
            "a row without its sulfur removal": {k: v for k, v in good.items() if k != "sulfur_removal"},
            "a row with a text for a number": {**good, "heavy_conversion": "0.07"},
            "a row with a fraction 99": {**good, "frac_99": 0.5},
            "a row with a text for a bed's WABT": {**good, "beds[0].wabt": "650"},
            "a row without the reactor's WABT": {k: v for k, v in good.items() if k != "wabt"},
            "a row with the temperatures left out": {
                k: v for k, v in good.items() if k != "end_of_run_temperature"},
        }
        for name, line in broken.items():
            if validator.is_valid(line):
                failures.append(f"the schema accepts {name}")

    shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    if not failures:
        print("ok: every line of", len(sweeps), "sweeps valid, broken lines refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
