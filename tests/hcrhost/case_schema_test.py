#!/usr/bin/env python3
"""The case-file schema (docs/case-schema.json) against the case files.

Every example case file must be valid, and each of a few edits of the worked
example must be invalid, so that the schema states the reader's rules rather
than a looser version of them. Given hcrhost, each edit is also run: hcrhost
must refuse it as a bad case file (exit 2) and accept the examples (they get
as far as loading the library, which is named so that it cannot be loaded).

    case_schema_test.py SCHEMA EXAMPLES_DIR [HCRHOST]
"""
import copy
import glob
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


def edit(path, value=None, delete=False):
    """An edit of the worked example: set (or delete) the value at path."""
    def apply(case):
        node = case
        for key in path[:-1]:
            node = node[key]
        if delete:
            del node[path[-1]]
        else:
            node[path[-1]] = value
    return apply


def rename_flow(old, new):
    def apply(case):
        flows = case["stream"]["flows"]
        flows[new] = flows.pop(old)
    return apply


# Edits that hcrhost run refuses, each with the rule it breaks.
REFUSED = {
    "flow key with a leading zero": rename_flow("60", "060"),
    "flow key with a blank": rename_flow("60", " 60"),
    "flow key with a plus": rename_flow("60", "+60"),
    "component beyond the slate": rename_flow("60", "98"),
    "no hydrogen flow": edit(["stream", "flows", "4"], delete=True),
    "negative flow": edit(["stream", "flows", "12"], -1.0),
    "unknown field": edit(["stream", "temperature"], 650),
    "pressure unit": edit(["stream", "pressure", "unit"], "torr"),
    "33 block parameters": lambda case: case["block_parameters"].pop(),
    "negative adsorption coefficient": edit(["block_parameters", 0], -0.5),
    "negative nitrogen weight": edit(["block_parameters", 33], -0.5),
    "SPAR 1": edit(["settings", "SPAR"], 1),
    "SPAR beyond int64": edit(["settings", "SPAR"], 2**63),
    "SPAR as a fraction": edit(["settings", "SPAR"], 0.5),
    "MDIR of 81 characters": edit(["settings", "MDIR"], "x" * 81),
    "empty MDL name": edit(["settings", "MDL", "DEACTC"], ""),
    "reaction 14": edit(["reactions", 0, "number"], 14),
    "reverse outside group 1": edit(["reactions", 2, "reverse"], True),
    "reverse without its constant": edit(["reactions", 0, "equilibrium_constant"], delete=True),
    "product without reverse": edit(["reactions", 2, "product"], 5),
    "reverse residual without reverse": edit(["reactions", 2, "reverse_residual"], True),
    "negative log factor": edit(["deactivation", "log_factor"], -1.0),
    "three flow terms": lambda case: case["deactivation"]["flow_terms"].append(0.1),
    "three light-ends weights": lambda case: case["light_ends"]["weights"].pop(),
    "negative slot": edit(["light_ends", "slots", 0], -0.1),
    "bed without catalyst": edit(["bed", "catalyst_amount", "value"], 0.0),
    "bed of 0 stages": edit(["bed", "stages"], 0),
    "bed temperature in F": edit(["bed", "temperature", "unit"], "F"),
    "bed coefficient 0": edit(["bed", "reactions", 0, "consumes", "70"], 0),
    "unknown bed field": edit(["bed", "pressure"], 1.0),
}


BAD_CASE = 2


def hcrhost_exit(hcrhost, case, scratch):
    """hcrhost run's exit code for `case`, with a library it cannot load."""
    path = os.path.join(scratch, "case.json")
    with open(path, "w") as f:
        json.dump(case, f)
    return subprocess.run([hcrhost, "run", path, "--no-svg", "--lib", "/nonexistent/lib.so"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=30).returncode


def main():
    schema_path, examples = sys.argv[1], sys.argv[2]
    hcrhost = sys.argv[3] if len(sys.argv) > 3 else None
    scratch = tempfile.mkdtemp(prefix="hcrhost_case_schema_")
    with open(schema_path) as f:
        schema = json.load(f)
    validator_class = jsonschema.Draft202012Validator
    validator_class.check_schema(schema)
    validator = validator_class(schema)

    failures = []
    cases = sorted(glob.glob(os.path.join(examples, "*.json")))
    if not cases:
        failures.append(f"no case files in {examples}")
    for path in cases:
        with open(path) as f:
            case = json.load(f)
        for error in validator.iter_errors(case):
            failures.append(f"{path}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
        if hcrhost and hcrhost_exit(hcrhost, case, scratch) == BAD_CASE:
            failures.append(f"{path}: valid by the schema, refused by hcrhost")
        print(f"valid: {os.path.basename(path)}")

    with open(os.path.join(examples, "vgo_hydrocracker.json")) as f:
        example = json.load(f)
    for name, apply in REFUSED.items():
        case = copy.deepcopy(example)
        apply(case)
        if validator.is_valid(case):
            failures.append(f"the schema accepts an edit hcrhost refuses: {name}")
        elif hcrhost and hcrhost_exit(hcrhost, case, scratch) != BAD_CASE:
            failures.append(f"hcrhost accepts an edit the schema refuses: {name}")
        else:
            print(f"invalid, as for hcrhost: {name}")

    shutil.rmtree(scratch)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
