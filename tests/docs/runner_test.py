#!/usr/bin/env python3
"""The rules of run_doc_blocks.py, each on a small document of a known fault.

Every case writes its document into a scratch source tree, runs the runner
on it as ctest does, and checks the exit status and that the report names
the document and the line of the fault.

  runner_test.py --build BUILD
"""

import argparse
import os
import subprocess
import sys
import tempfile

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_doc_blocks.py")
FENCE = "```"

# (name, document, exit status, text the report must hold)
CASES = [
    ("a block that runs", f"# t\n\n{FENCE}sh\ntrue\n{FENCE}\n", 0, "doc.md:3: ran (sh, 1 lines)"),
    ("a block that fails is named by its fence's line",
     f"# t\n\n{FENCE}bash\necho before\nfalse\necho after\n{FENCE}\n", 1,
     "doc.md:3: the bash block exited with 1, the document says exit 0"),
    ("a skipped block does not run",
     f"<!-- docs-test: skip: a cluster address -->\n{FENCE}sh\nfalse\n{FENCE}\n", 0,
     "doc.md:2: skipped: a cluster address"),
    ("an exit marker names the status the block shows",
     f"<!-- docs-test: exit 3 -->\n{FENCE}sh\nexit 3\n{FENCE}\n", 0, "doc.md:2: ran"),
    ("a block that ends with another status than its marker's",
     f"<!-- docs-test: exit 3 -->\n{FENCE}sh\ntrue\n{FENCE}\n", 1,
     "the document says exit 3 (its marker)"),
    ("a skip marker without its reason",
     f"<!-- docs-test: skip: -->\n{FENCE}sh\ntrue\n{FENCE}\n", 1,
     "doc.md:1: a skip marker needs its reason"),
    ("an unknown marker", f"<!-- docs-test: maybe -->\n{FENCE}sh\ntrue\n{FENCE}\n", 1,
     "doc.md:1: unknown docs-test marker 'maybe'"),
    ("a marker with a line between it and the fence",
     f"<!-- docs-test: skip: later -->\n\n{FENCE}sh\ntrue\n{FENCE}\n", 1,
     "doc.md:1: the docs-test marker is not directly above a fence"),
    ("a marker above a block that never runs",
     f"<!-- docs-test: skip: output -->\n{FENCE}text\nhello\n{FENCE}\n", 1,
     "doc.md:1: the docs-test marker is above a 'text' block, which is not run"),
    ("a marker quoted in a code span is text",
     "Mark it `<!-- docs-test: skip: <reason> -->` above the fence.\n", 0, "0 problems"),
    ("a fence without a language", f"text\n\n{FENCE}\nbuild/bin/hcrhost run x.json\n{FENCE}\n", 1,
     "doc.md:3: a fence without a language"),
    ("another name of a language that runs",
     f"# t\n{FENCE}console\nbuild/bin/hcrhost --version\n{FENCE}\n", 1,
     "doc.md:2: a 'console' block is not run: mark it 'sh'"),
    ("a fence never closed", f"# t\n{FENCE}sh\ntrue\n", 1,
     "doc.md:2: the fence opened here is never closed"),
    ("a command in an indented code block",
     "Run it:\n\n    build/bin/hcrhost run examples/x.json\n", 1,
     "doc.md:3: a command in an indented code block is not run"),
    ("an indented continuation of a list item is prose",
     "- a point\n\n    build/bin/hcrhost is named here as prose\n", 0, "0 problems"),
    ("an unquoted field path with a bracket, which zsh takes for a pattern",
     f"# t\n\n{FENCE}sh\necho --param reactions[5].multiplier\n{FENCE}\n", 1,
     "doc.md:4: an unquoted word with a bracket"),
    ("the field path quoted",
     f"# t\n\n{FENCE}sh\necho --param 'reactions[5].multiplier' \"a[1]\" # b[2]\n"
     f"[ -n x ] && [[ -n y ]]\n{FENCE}\n", 0, "doc.md:3: ran"),
    ("a block that builds is refused unless skipped",
     f"# t\n\n{FENCE}sh\nmkdir -p x && cmake --version\n{FENCE}\n", 1,
     "doc.md:4: the block of line 3 builds, installs or tests"),
    ("blocks of one document share the scratch directory, in order",
     f"{FENCE}sh\necho 1 > made.txt\n{FENCE}\n\n{FENCE}sh\ntest \"$(cat made.txt)\" = 1\n{FENCE}\n",
     0, "doc.md:5: ran"),
    ("a block writes into the scratch copy, never into the tree",
     f"{FENCE}sh\necho changed > examples/case.json\nrm examples/keep.json\n{FENCE}\n", 0,
     "doc.md:1: ran"),
    ("a block past its time is ended with what it started",
     f"{FENCE}sh\nsleep 30 &\nsleep 30\n{FENCE}\n", 1, "doc.md:1: the block ran longer than 2 s"),
    ("a session whose output is not what Python prints",
     f"# t\n\n{FENCE}python\n>>> x = 6\n>>> x * 7\n41\n{FENCE}\n", 1,
     'File "doc.md", line 5'),
    ("a session and a script that print what they show",
     f"{FENCE}python\n>>> import hcrkin\n>>> sorted({{'b': 1, 'a': 2}})\n['a', 'b']\n{FENCE}\n\n"
     f"{FENCE}python\nimport sys\nassert sys.version_info >= (3,)\n{FENCE}\n", 0, "doc.md:7: ran"),
    ("a script that uses a name it does not define",
     f"{FENCE}python\nprint(case)\n{FENCE}\n", 1, "NameError: name 'case' is not defined"),
]


def run(source, build, *extra):
    return subprocess.run([sys.executable, RUNNER, "--doc", "doc.md", "--source", source,
                           "--build", build, "--timeout", "2", *extra],
                          capture_output=True, text=True, timeout=120)


def make_source(root, document):
    os.makedirs(os.path.join(root, "examples"))
    for name in ("case.json", "keep.json"):
        with open(os.path.join(root, "examples", name), "w") as f:
            f.write("{}\n")
    with open(os.path.join(root, "doc.md"), "w") as f:
        f.write(document)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    build = os.path.abspath(parser.parse_args().build)
    failed = 0
    for name, document, status, text in CASES:
        with tempfile.TemporaryDirectory() as root:
            make_source(root, document)
            done = run(root, build)
            report = done.stdout + done.stderr
            ok = done.returncode == status and text in report
            with open(os.path.join(root, "examples", "case.json")) as f:
                ok = ok and f.read() == "{}\n"
            ok = ok and os.path.exists(os.path.join(root, "examples", "keep.json"))
            if not ok:
                failed += 1
                print(f"FAIL {name}: exit {done.returncode} (expected {status}), "
                      f"expected to find {text!r} in:\n{report}")
            else:
                print(f"ok   {name}")
    # --update-sessions writes what the session prints, and the document then passes.
    with tempfile.TemporaryDirectory() as root:
        make_source(root, f"{FENCE}python\n>>> print('a')\nb\n>>> 6 * 7\n41\n>>> 1\n1\n{FENCE}\n")
        first = run(root, build, "--update-sessions")
        with open(os.path.join(root, "doc.md")) as f:
            updated = f.read()
        second = run(root, build)
        expected = f"{FENCE}python\n>>> print('a')\na\n>>> 6 * 7\n42\n>>> 1\n1\n{FENCE}\n"
        if first.returncode != 0 or updated != expected or second.returncode != 0:
            failed += 1
            print(f"FAIL --update-sessions: exit {first.returncode}, then {second.returncode}; "
                  f"the document became:\n{updated}\n{first.stdout}{second.stdout}")
        else:
            print("ok   --update-sessions writes the outputs the session prints")
    print(f"{failed} of {len(CASES) + 1} cases failed" if failed else "all cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
