#!/usr/bin/env python3
"""scripts/doc-figures on small trees with a stand-in hcrhost of known output.

Each case writes a README.md with figure spans, runs the script (--check, or
writing), and checks the exit status, the report and the document after.

  figures_test.py --source SRC
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# The stand-in prints a fixed document for `run a.json --json`, two rows of
# JSON Lines for `sweep a.json --jsonl`, and fails otherwise.
FAKE_HCRHOST = """#!/bin/sh
if [ "$1 $2 $3" = "run a.json --json" ]; then
  echo '{"bed": {"iterations": [1, 2, 3, 4], "stages": 12, "outlet": {"x": 0.07192, "h": 26.7951}, "e": 1.399e-07, "t": 635.15}}'
elif [ "$1 $2 $3" = "sweep a.json --jsonl" ]; then
  echo '{"cases": 2}'; echo '{"case": 0, "s": 1.25}'; echo '{"case": 1, "s": 1.5}'
else
  echo "hcrhost: no such case" >&2; exit 2
fi
"""
SPAN = "<!-- figure: run a.json | {path} | {form} -->{value}<!-- /figure -->"

# (name, README text, --check?, exit status, text in the report, README after or None)
CASES = [
    ("current figures pass",
     "It took " + SPAN.format(path="bed.iterations", form="newton", value="3") + " iterations.\n",
     True, 0, "", None),
    ("a stale figure fails with the difference",
     "Conversion " + SPAN.format(path="bed.outlet.x", form="percent:1", value="7.0") + " %.\n",
     True, 1, "+Conversion <!-- figure: run a.json | bed.outlet.x | percent:1 -->7.2<!-- /figure --> %.", None),
    ("writing puts each value in its form",
     " ".join(SPAN.format(path=p, form=f, value="?") for p, f in
              [("bed.stages", "int"), ("bed.outlet.h", "fixed:1"), ("bed.e", "sci:1"),
               ("bed.t", "celsius:2")]) + "\n",
     False, 0, "README.md updated",
     " ".join(SPAN.format(path=p, form=f, value=v) for p, f, v in
              [("bed.stages", "int", "12"), ("bed.outlet.h", "fixed:1", "26.8"), ("bed.e", "sci:1", "1.4e-7"),
               ("bed.t", "celsius:2", "362.00")]) + "\n"),
    ("a path the JSON does not have is named with its line",
     "\n\n" + SPAN.format(path="bed.outlet.y", form="int", value="1") + "\n",
     True, 1, "README.md:3: the JSON of the command has no 'bed.outlet.y' (at 'y')", None),
    ("an unknown form", SPAN.format(path="bed.stages", form="roman", value="XII") + "\n",
     True, 1, "README.md:1: unknown way of writing 'roman'", None),
    ("a span cut in two", "<!-- figure: run a.json | bed.stages -->12<!-- /figure -->\n",
     True, 1, "README.md:1: a figure span is written as", None),
    ("a command hcrhost refuses",
     "<!-- figure: run b.json | bed.stages | int -->12<!-- /figure -->\n",
     True, 3, "`hcrhost run b.json --json` exited with 2 and no JSON document", None),
    ("a command's JSON Lines are a list, its head first",
     "<!-- figure: sweep a.json --jsonl | 2.s | fixed:2 -->1.50<!-- /figure -->\n", True, 0, "", None),
    ("a span quoted in a code span is text",
     "Write `<!-- figure: ARGUMENTS | PATH -->` in a span.\n", True, 0, "", None),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    script = os.path.join(os.path.abspath(parser.parse_args().source), "scripts", "doc-figures")
    failed = 0
    for name, text, check, status, report_text, after in CASES:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "scripts"))
            os.makedirs(os.path.join(root, "docs"))
            shutil.copy(script, os.path.join(root, "scripts", "doc-figures"))
            fake = os.path.join(root, "hcrhost")
            with open(fake, "w") as f:
                f.write(FAKE_HCRHOST)
            os.chmod(fake, 0o755)
            readme = os.path.join(root, "README.md")
            with open(readme, "w") as f:
                f.write(text)
            done = subprocess.run([sys.executable, os.path.join(root, "scripts", "doc-figures"),
                                   *(["--check"] if check else []), "--hcrhost", fake],
                                  capture_output=True, text=True, timeout=60)
            report = done.stdout + done.stderr
            with open(readme) as f:
                now = f.read()
            ok = (done.returncode == status and report_text in report
                  and now == (after if after is not None else text))
            print(f"{'ok  ' if ok else 'FAIL'} {name}")
            if not ok:
                failed += 1
                print(f"  exit {done.returncode} (expected {status}); report:\n{report}\n"
                      f"  README.md after:\n{now}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
