#!/usr/bin/env python3
"""Runs the shell and Python blocks of one Markdown document, as a reader would.

Every fenced block marked sh, bash or python runs, in the document's order,
in one scratch directory that looks like the repository root to it: a copy of
the source tree (so that nothing a block writes reaches the source) and a
directory build/ whose bin/, lib/, python/hcrkin/ and man/ hold links to the
files of the CMake build, so that `build/bin/hcrhost ...` and
`build/bin/hcrkin-python` work as the docs write them, files a block creates
under build/ stay in the scratch directory, and no block finds a CMake cache
there to reconfigure, build or install the real build with.

  - A shell block that configures, builds, installs or tests (cmake, ctest,
    cpack, apt-get, sudo, scripts/test, ...) is refused unless marked skip:
    from the scratch directory it would reach the real build.
  - A shell block runs in bash with -e and -o pipefail; it must exit 0, or the
    status its marker names. Where zsh is installed it must also parse there,
    and an unquoted word with a bracket (reactions[5].multiplier) is refused:
    zsh takes it for a pattern and stops with "no matches found".
  - A Python block with ">>>" prompts is a session: it runs as a doctest, so
    every output it shows must be what the package prints (whitespace
    normalised, "..." matching anything). Any other Python block runs as a
    script. Each Python block runs in a fresh interpreter, build/bin/hcrkin-python
    (the interpreter the package was built for), so it defines every name it uses.
  - A block that cannot run there carries, on the line directly above its
    opening fence,
        <!-- docs-test: skip: <reason> -->
    and a block that shows a failure on purpose
        <!-- docs-test: exit <status> -->
  - Refused as mistakes, each with the file and line: a fence without a
    language (say `text` for output), another name of a language that runs
    (shell, console, py, ...), an unterminated fence, a marker that is
    not directly above a fence of a block that runs, a marker without a
    reason, and a command in an indented code block, which would escape the
    test (put it in a fence marked sh).

  run_doc_blocks.py --doc DOC --source SRC --build BUILD [--timeout S] [--keep]
                    [--update-sessions]

Exit status: 0 every block ran as the document says (skips listed), 1 a block
failed or the document breaks a rule above, 2 a usage error.
"""

import argparse
import dataclasses
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

BUILD_ENTRIES = ("bin", "lib", "python/hcrkin", "man")
RUN_LANGUAGES = {"sh": "shell", "bash": "shell", "python": "python"}
# Other names of the same languages, which would escape the test.
OTHER_NAMES = {"shell": "sh", "zsh": "sh", "console": "sh", "shell-session": "sh", "py": "python",
               "python3": "python", "pycon": "python"}
MARKER = re.compile(r"^\s*<!--\s*docs-test:\s*(?P<body>.*?)\s*-->\s*$")
FENCE = re.compile(r"^(?P<indent> {0,3}|\s*)(?P<fence>`{3,}|~{3,})(?P<info>.*)$")
# First words that make an indented code block a command: programs and the
# tree's own paths.
COMMAND_START = re.compile(
    r"^(build[\w-]*/|scripts/|python/|\./|\$ |(hcrhost|cmake|ctest|python3?|pip3?|sudo|apt|"
    r"apt-get|mkdir|cd|export|sbatch|srun|dask|cpack|git)\b|[A-Z_][A-Z0-9_]*=)")
# Commands that configure, build, install or test the tree, or change the
# machine: run from the scratch directory they would reach the real build
# through build/ (or the machine itself), so such a block must be marked skip.
TOUCHES_BUILD = re.compile(
    r"(^|[\s;&|(`]|\$\()(cmake|ctest|cpack|make|ninja|apt|apt-get|dpkg|sudo|pip3?|"
    r"scripts/(test|demo|bench|setup|gen-docs|format))(?=\s|$)")
# doctest: "..." matches anything in an output, and the amount of white
# space between words (a table's alignment) does not matter.
DOCTEST_DRIVER = r"""
import doctest, sys
path, name, lineno = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, encoding="utf-8") as f:
    text = f.read()
test = doctest.DocTestParser().get_doctest(text, {"__name__": "__main__"}, name, name, lineno)
flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE
if len(sys.argv) > 4:  # --update-sessions: note each output that differs
    import json
    found = []
    class Noting(doctest.DocTestRunner):
        def report_failure(self, out, test, example, got):
            found.append([example.lineno, example.source.count("\n"), example.want, got])
    runner = Noting(optionflags=flags)
    runner.run(test, out=lambda text: None)
    with open(sys.argv[4], "w", encoding="utf-8") as f:
        json.dump(found, f)
    sys.exit(1 if runner.failures > len(found) else 0)
runner = doctest.DocTestRunner(optionflags=flags)
runner.run(test)
sys.exit(1 if runner.failures else 0)
"""


@dataclasses.dataclass
class Block:
    language: str  # the fence's first word
    line: int  # the opening fence's line, 1-based
    body: list  # the lines between the fences, the fence's indentation removed
    marker: tuple = None  # ("skip", reason) or ("exit", status)

    @property
    def kind(self):
        return RUN_LANGUAGES.get(self.language)


def parse(path, text):
    """Returns (blocks, problems), each problem "path:line: what"."""
    lines = text.split("\n")
    blocks, problems = [], []
    pending = None  # (line, marker) of a marker waiting for its fence
    in_list = False
    previous_blank = True
    i = 0
    while i < len(lines):
        line = lines[i]
        number = i + 1
        marker = MARKER.match(line)
        if pending and not FENCE.match(line):
            problems.append(f"{path}:{pending[0]}: the docs-test marker is not directly above a fence")
            pending = None
        if marker:
            parsed = parse_marker(marker.group("body"))
            if isinstance(parsed, str):
                problems.append(f"{path}:{number}: {parsed}")
            else:
                pending = (number, parsed)
            i += 1
            previous_blank = False
            continue
        prose = re.sub(r"`[^`]*`", "", line)  # a marker quoted in a code span is text
        if "docs-test:" in prose and "<!--" in prose:
            problems.append(f"{path}:{number}: a docs-test marker must be a line of its own: "
                            "<!-- docs-test: skip: <reason> --> or <!-- docs-test: exit <status> -->")
        fence = FENCE.match(line)
        if fence:
            indent = len(fence.group("indent"))
            mark = fence.group("fence")
            info = fence.group("info").strip()
            language = info.split()[0] if info else ""
            close = re.compile(r"^\s*" + re.escape(mark[0]) + "{" + str(len(mark)) + r",}\s*$")
            j = i + 1
            while j < len(lines) and not close.match(lines[j]):
                j += 1
            if j == len(lines):
                problems.append(f"{path}:{number}: the fence opened here is never closed")
                break
            body = [strip_indent(body_line, indent) for body_line in lines[i + 1:j]]
            block = Block(language, number, body, pending[1] if pending else None)
            if not language:
                problems.append(f"{path}:{number}: a fence without a language: name one "
                                "(sh, bash or python to run it, text for output)")
            elif language in OTHER_NAMES:
                problems.append(f"{path}:{number}: a '{language}' block is not run: mark it "
                                f"'{OTHER_NAMES[language]}' (or 'text' for output)")
            elif block.marker and not block.kind:
                problems.append(f"{path}:{pending[0]}: the docs-test marker is above a "
                                f"'{language}' block, which is not run")
            blocks.append(block)
            pending = None
            i = j + 1
            previous_blank = False
            continue
        # An indented code block starts after a blank line, outside a list
        # item (whose continuation lines are indented too).
        if re.match(r"^ {0,3}([-*+]|\d+[.)]) ", line):
            in_list = True
        elif line and not line[0].isspace():
            in_list = False
        if previous_blank and not in_list and re.match(r"^( {4,}|\t)\S", line):
            if COMMAND_START.match(line.strip()):
                problems.append(f"{path}:{number}: a command in an indented code block is not run: "
                                "put it in a fence marked sh (with a docs-test skip marker above "
                                "it if it cannot run here)")
        previous_blank = not line.strip()
        i += 1
    if pending:
        problems.append(f"{path}:{pending[0]}: the docs-test marker is not directly above a fence")
    return blocks, problems


def parse_marker(body):
    skip = re.fullmatch(r"skip:\s*(.*)", body)
    if skip:
        if not skip.group(1).strip():
            return "a skip marker needs its reason: <!-- docs-test: skip: <reason> -->"
        return ("skip", skip.group(1).strip())
    status = re.fullmatch(r"exit\s+(\d{1,3})", body)
    if status and 0 < int(status.group(1)) < 256:
        return ("exit", int(status.group(1)))
    return (f"unknown docs-test marker '{body}': write <!-- docs-test: skip: <reason> --> "
            "or <!-- docs-test: exit <status 1 to 255> -->")


def strip_indent(line, indent):
    removable = len(line) - len(line.lstrip(" "))
    return line[min(indent, removable):]


def unquoted_brackets(script):
    """Lines (0-based) where a word holds an unquoted [ after other characters."""
    found = []
    quote = None
    for number, line in enumerate(script):
        previous = " "
        k = 0
        while k < len(line):
            c = line[k]
            if quote:
                if c == "\\" and quote == '"':
                    k += 1
                elif c == quote:
                    quote = None
            elif c == "\\":
                k += 1
            elif c in "'\"":
                quote = c
            elif c == "#" and previous.isspace():
                break
            elif c == "$" and line[k + 1:k + 2] == "{":
                k = line.find("}", k)
                if k < 0:
                    break
            elif c == "[" and not previous.isspace() and previous not in "[;|&(=":
                found.append(number)
                break
            previous = line[k] if k < len(line) else " "
            k += 1
    return found


def make_scratch(source, build, root):
    """A copy of the source tree at root, and root/build linking the build's entries."""
    build_real = os.path.realpath(build)

    def ignore(directory, names):
        skipped = {".git"}
        for name in names:
            full = os.path.realpath(os.path.join(directory, name))
            if full == build_real or (directory == source and name.startswith("build")):
                skipped.add(name)
        return skipped

    shutil.copytree(source, root, symlinks=True, ignore=ignore, dirs_exist_ok=True)
    # Only what the build made for its users: a command that would configure,
    # build or install from build/ finds no CMake cache there, so it cannot
    # reach the real build.
    # Each file is a link of its own in directories of the scratch tree, so
    # that a file a block creates there (build/bed.svg, a linker's new
    # output) lands in the scratch directory.
    os.makedirs(os.path.join(root, "build"), exist_ok=True)
    for name in BUILD_ENTRIES:
        if os.path.isdir(os.path.join(build_real, name)):
            shutil.copytree(os.path.join(build_real, name), os.path.join(root, "build", name),
                            symlinks=True, copy_function=os.symlink,
                            ignore=shutil.ignore_patterns("CMakeFiles", "*.cmake", "Makefile"))
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)


def run_block(block, doc, scratch, timeout, zsh, updates=None):
    """Returns None when the block ran as the document says, else what went wrong."""
    where = f"{doc}:{block.line}"
    expected = block.marker[1] if block.marker and block.marker[0] == "exit" else 0
    script_path = os.path.join(scratch, "tmp", f"block-{block.line}")
    with open(script_path, "w", encoding="utf-8") as f:
        f.write("\n".join(block.body) + "\n")
    if block.kind == "shell":
        for k, line in enumerate(block.body):
            code = line.split(" #")[0]
            if not line.lstrip().startswith("#") and TOUCHES_BUILD.search(code):
                return (f"{doc}:{block.line + 1 + k}: the block of line {block.line} builds, installs or tests "
                        f"('{line.strip()}'), which would reach the real build or the machine "
                        "from the scratch directory: mark the block "
                        "<!-- docs-test: skip: <reason> -->")
        bad = unquoted_brackets(block.body)
        if bad:
            return (f"{doc}:{block.line + 1 + bad[0]}: an unquoted word with a bracket, "
                    "which zsh takes for a pattern (\"no matches found\"): quote it, "
                    f"'{block.body[bad[0]].strip()}'")
        if zsh:
            parsed = subprocess.run([zsh, "-n", script_path], capture_output=True, text=True)
            if parsed.returncode != 0:
                return f"{where}: the block does not parse in zsh:\n{parsed.stderr.strip()}"
        command = ["bash", "-e", "-o", "pipefail", script_path]
    else:
        python = os.path.join(scratch, "build", "bin", "hcrkin-python")
        if not os.path.exists(python):
            return f"{where}: the build has no build/bin/hcrkin-python (the Python package is not built)"
        if any(line.lstrip().startswith(">>>") for line in block.body):
            command = [python, "-c", DOCTEST_DRIVER, script_path, doc, str(block.line)]
            if updates is not None:
                command.append(script_path + ".outputs")
        else:
            command = [python, script_path]
    # Temporary files (the package's plug-in copies) in the scratch directory;
    # a picture a block draws goes to its file, never to a window.
    env = dict(os.environ, TMPDIR=os.path.join(scratch, "tmp"), MPLBACKEND="Agg")
    # The block runs in a process group of its own, so that a block past its
    # time is ended with everything it started.
    child = subprocess.Popen(command, cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        return (f"{where}: the block ran longer than {timeout:g} s: shorten it, or mark it "
                "<!-- docs-test: skip: <reason> --> (a long benchmark)")
    finally:
        try:
            os.killpg(child.pid, signal.SIGKILL)  # what the block left running
        except ProcessLookupError:
            pass
    done = subprocess.CompletedProcess(command, child.returncode, stdout, stderr)
    if done.returncode == expected:
        if updates is not None and os.path.exists(script_path + ".outputs"):
            with open(script_path + ".outputs", encoding="utf-8") as f:
                updates.extend((block, *found) for found in json.load(f))
        return None
    output = (done.stdout + done.stderr).strip().split("\n")
    tail = "\n".join("    " + line for line in output[-120:])
    listing = "\n".join(f"  {block.line + 1 + k:5d}  {line}" for k, line in enumerate(block.body))
    wanted = "exit 0" if expected == 0 else f"exit {expected} (its marker)"
    return (f"{where}: the {block.language} block exited with {done.returncode}, the document "
            f"says {wanted}\n{listing}\n  its output (last 120 lines):\n{tail}")


def write_outputs(path, text, updates):
    """Puts what each session example printed in place of the output the document shows."""
    lines = text.split("\n")
    # From the end, so that the earlier places keep their line numbers.
    for block, lineno, source_lines, want, got in sorted(updates, key=lambda u: -(u[0].line + u[1])):
        first = block.line + lineno + source_lines  # 0-based index of the output's first line
        indent = re.match(r"\s*", lines[block.line - 1]).group(0)
        shown = want.count("\n")
        new = [(indent + line).rstrip() for line in got.rstrip("\n").split("\n")] if got else []
        new = [line.replace("<BLANKLINE>", "") for line in new]
        lines[first:first + shown] = [indent + "<BLANKLINE>" if not line.strip() else line
                                      for line in new]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--doc", required=True, help="the document, relative to --source")
    parser.add_argument("--source", required=True, help="the repository root")
    parser.add_argument("--build", required=True, help="the CMake build directory")
    parser.add_argument("--timeout", type=float, default=120, help="seconds per block (120)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    parser.add_argument("--update-sessions", action="store_true",
                        help="write what each >>> session prints into the document in place of "
                        "the outputs it shows (review the difference before committing)")
    args = parser.parse_args()
    source = os.path.realpath(args.source)
    path = os.path.join(source, args.doc)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        print(f"run_doc_blocks: cannot read {args.doc}: {e.strerror}", file=sys.stderr)
        return 2
    if not os.path.isdir(args.build):
        print(f"run_doc_blocks: {args.build} is not a directory", file=sys.stderr)
        return 2
    blocks, problems = parse(args.doc, text)
    for problem in problems:
        print(problem)
    runnable = [b for b in blocks if b.kind]
    zsh = shutil.which("zsh")
    if not zsh:
        print("run_doc_blocks: zsh is not installed, so the blocks are not parsed in zsh")
    failures = len(problems)
    updates = []
    scratch = tempfile.mkdtemp(prefix="docs-test-")
    try:
        make_scratch(source, args.build, scratch)
        for block in runnable:
            if block.marker and block.marker[0] == "skip":
                print(f"{args.doc}:{block.line}: skipped: {block.marker[1]}")
                continue
            failure = run_block(block, args.doc, scratch, args.timeout, zsh,
                                updates if args.update_sessions else None)
            if failure:
                failures += 1
                print(failure)
            else:
                print(f"{args.doc}:{block.line}: ran ({block.language}, {len(block.body)} lines)")
    finally:
        if args.keep:
            print(f"run_doc_blocks: the scratch directory is kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    if updates:
        write_outputs(path, text, updates)
        print(f"{args.doc}: {len(updates)} outputs of sessions rewritten")
    print(f"{args.doc}: {len(runnable)} blocks to run, {failures} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
