#!/usr/bin/env python3
"""hcrhost replay --json and trace-info --json against their JSON Schemas
(docs/replay-schema.json, docs/trace-info-schema.json), for a clean trace, a
replay with differences, a truncated trace, a file that is not a trace and a
library that cannot be loaded. Each document names its format and version,
and its exit_status is the command's.

    json_schemas.py HCRHOST TRACE_LIBRARY WRONG_JACOBIAN_LIBRARY CASE DOCS_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def main():
    hcrhost, trace_library, wrong, case, docs = sys.argv[1:6]
    schemas = {}
    for name in ("replay", "trace-info"):
        with open(os.path.join(docs, name + "-schema.json")) as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        schemas[name] = jsonschema.Draft202012Validator(schema)

    failures = []

    def check(name, args, status, env=None):
        done = subprocess.run([hcrhost, name, *args, "--json"], capture_output=True, text=True,
                              env=env, timeout=60)
        label = f"{name} {' '.join(args)}"
        if done.returncode != status:
            failures.append(f"{label}: exit {done.returncode}, expected {status}: {done.stderr}")
        try:
            doc = json.loads(done.stdout)
        except json.JSONDecodeError as e:
            failures.append(f"{label}: not one JSON document ({e}): {done.stdout[:200]!r}")
            return None
        for error in schemas[name].iter_errors(doc):
            failures.append(f"{label}: {'/'.join(map(str, error.path))}: {error.message}")
        expected_format = "hcrkin-" + name
        if doc.get("format") != expected_format or doc.get("format_version") != 1:
            failures.append(f"{label}: format {doc.get('format')} {doc.get('format_version')}")
        if name == "replay" and doc.get("exit_status") != done.returncode:
            failures.append(f"{label}: exit_status {doc.get('exit_status')}, exit {done.returncode}")
        return doc

    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "run.trace")
        env = dict(os.environ, HCRKIN_TRACE=trace)
        subprocess.run([hcrhost, "run", case, "--no-svg", "--lib", trace_library], env=env,
                       check=True, capture_output=True, timeout=60)
        info = check("trace-info", [trace], 0)
        if info is not None and info["end"]["status"] != "closed":
            failures.append(f"trace-info: end {info['end']}")
        clean = check("replay", [trace], 0)
        if clean is not None and clean["records"]:
            failures.append(f"replay: records {clean['records'][:2]}")
        differs = check("replay", [trace, "--lib", wrong], 1)
        if differs is not None and not differs["records"]:
            failures.append("replay against the wrong Jacobian: no record differs")

        with open(trace, "rb") as f:
            data = f.read()
        # Without its closing record (the last frame): read to its end, not closed.
        at = int.from_bytes(data[10:12], "little")
        frames = []
        while at < len(data):
            frames.append(at)
            at += 8 + int.from_bytes(data[at:at + 4], "little")
        # Cut inside a frame: a cut that fell on a frame's start would leave a
        # well-formed trace without its end (the unclosed case below).
        cut = len(data) // 2
        while cut in frames:
            cut += 1
        truncated = os.path.join(tmp, "truncated.trace")
        with open(truncated, "wb") as f:
            f.write(data[:cut])
        unclosed = os.path.join(tmp, "unclosed.trace")
        with open(unclosed, "wb") as f:
            f.write(data[: frames[-1]])
        info = check("trace-info", [unclosed], 0)
        if info is not None and info["end"]["status"] != "unclosed":
            failures.append(f"trace-info of an unclosed trace: end {info['end']}")
        replay = check("replay", [unclosed], 0)
        if replay is not None and replay["end"]["status"] != "unclosed":
            failures.append(f"replay of an unclosed trace: end {replay['end']}")

        check("trace-info", [truncated], 2)
        check("replay", [truncated], 2)
        check("trace-info", [case], 2)
        check("replay", [case], 2)
        check("replay", [trace, "--lib", os.path.join(tmp, "none.so")], 3)

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
