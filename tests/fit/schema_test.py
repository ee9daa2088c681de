"""hcrhost sensitivity --json and hcrhost fit --json against their JSON
Schemas (docs/sensitivity-schema.json, docs/fit-schema.json), with Debian's
python3-jsonschema. Few stages keep it short."""
import json
import subprocess
import sys

import jsonschema

hcrhost, docs, case, data, reactor_case, reactor_data = sys.argv[1:7]
checks = [
    ("sensitivity-schema.json", [hcrhost, "sensitivity", case, "--stages", "5", "--json"]),
    ("fit-schema.json", [hcrhost, "fit", case, data, "--stages", "5", "--json"]),
    ("fit-schema.json", [hcrhost, "fit", case, data, "--stages", "4", "--json", "--threads", "4",
                         "--profile", "reactions[3].multiplier", "--starts", "2"]),
    # The beds' temperatures and the cuts' yields among the residuals.
    ("fit-schema.json", [hcrhost, "fit", reactor_case, reactor_data, "--json"]),
]
failed = False
for schema_name, command in checks:
    with open(f"{docs}/{schema_name}") as f:
        schema = json.load(f)
    out = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        print(f"FAIL {' '.join(command)}: exit {out.returncode}\n{out.stderr}")
        failed = True
        continue
    try:
        jsonschema.validate(json.loads(out.stdout), schema)
        print(f"ok {schema_name}")
    except jsonschema.ValidationError as e:
        print(f"FAIL {schema_name}: {e.message} at {list(e.absolute_path)}")
        failed = True
sys.exit(1 if failed else 0)
