"""hcrhost check's machine-readable reports, read as a CI system reads them.

The JSON document (--json) is validated against docs/check-schema.json with
python3-jsonschema, and the JUnit XML file (--junit FILE) parsed with
xml.etree; both are compared line for line with each other, on the built
library (every check passes) and on a plug-in that crashes in one request
(the crash is a failed line and the report goes on). The JUnit file is
written whole or not at all.

Usage: check_reports.py HCRHOST LIBRARY CRASH_SHIM SCHEMA
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

try:
    import jsonschema
except ImportError:
    sys.exit("check_reports.py: python3-jsonschema is missing (scripts/setup installs it)")

HCRHOST, LIBRARY, CRASH_SHIM, SCHEMA = sys.argv[1:5]
del sys.argv[1:5]

CRASH_IN_BLOCK_J = {"HCRKIN_SHIM_EXPORT": "QW_HCR_UKINGEQN", "HCRKIN_SHIM_REQUEST": "J"}


def check(library, *options, environment=None):
    env = dict(os.environ)
    env.update(environment or {})
    return subprocess.run([HCRHOST, "check", "--lib", library, *options], env=env,
                          capture_output=True, text=True, timeout=60)


def validate(document):
    with open(SCHEMA, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    jsonschema.Draft202012Validator(schema).validate(document)


class Reports(unittest.TestCase):
    def reports(self, library, environment=None):
        """The JSON document and the JUnit root of one run, and its exit code."""
        with tempfile.TemporaryDirectory() as folder:
            junit = os.path.join(folder, "check.xml")
            run = check(library, "--json", "--junit", junit, environment=environment)
            self.assertEqual(os.listdir(folder), ["check.xml"], "no temporary file left behind")
            document = json.loads(run.stdout)
            root = ET.parse(junit).getroot()
        return document, root, run.returncode

    def compare(self, document, root):
        """The JUnit file says what the JSON document says."""
        checks = document["checks"]
        self.assertEqual(root.tag, "testsuites")
        self.assertEqual(int(root.get("tests")), len(checks))
        self.assertEqual(int(root.get("failures")), document["failed"])
        subjects = list(dict.fromkeys(c["export"] for c in checks))
        self.assertEqual([s.get("name") for s in root.findall("testsuite")], subjects,
                         "one testsuite per export, in the report's order")
        cases = [(s.get("name"), case) for s in root.findall("testsuite")
                 for case in s.findall("testcase")]
        self.assertEqual(len(cases), len(checks))
        for (suite, case), line in zip(cases, checks):
            self.assertEqual(suite, line["export"])
            self.assertEqual(case.get("name"), line["name"])
            failure = case.find("failure")
            if line["result"] == "pass":
                self.assertIsNone(failure, line["name"])
                self.assertEqual(line["message"], "")
                self.assertEqual(case.find("system-out").text, line["figure"])
            else:
                self.assertIsNotNone(failure, line["name"])
                self.assertEqual(failure.get("message"), line["message"])
                self.assertEqual(failure.text, line["figure"])
                self.assertEqual(line["message"],
                                 f'{line["export"]}: {line["name"]} failed: {line["figure"]}')
        for suite in root.findall("testsuite"):
            self.assertEqual(int(suite.get("tests")), len(suite.findall("testcase")))
            self.assertEqual(int(suite.get("failures")), len(suite.findall("testcase/failure")))

    def test_built_library_passes(self):
        document, root, code = self.reports(LIBRARY)
        self.assertEqual(code, 0)
        validate(document)
        self.assertEqual(document["format"], "hcrkin-check")
        self.assertEqual(document["format_version"], 1)
        self.assertTrue(document["ok"])
        self.assertEqual(document["failed"], 0)
        self.assertEqual(document["passed"], len(document["checks"]))
        self.assertEqual(document["isolation"], {"child_processes": True,
                                                 "time_limit_seconds": 10})
        self.compare(document, root)

    def test_crash_is_a_failed_line_and_the_report_goes_on(self):
        document, root, code = self.reports(CRASH_SHIM, CRASH_IN_BLOCK_J)
        self.assertEqual(code, 1)
        validate(document)
        self.assertFalse(document["ok"])
        failed = [c for c in document["checks"] if c["result"] == "fail"]
        self.assertEqual(len(failed), document["failed"])
        self.assertGreater(len(failed), 0)
        for line in failed:
            self.assertEqual(line["export"], "QW_HCR_UKINGEQN")
            self.assertEqual(line["figure"], "crashed with SIGSEGV (segmentation fault) in "
                                             "QW_HCR_UKINGEQN request 'J'")
        self.assertEqual(document["checks"][-1]["export"], "user models")
        self.assertEqual(document["checks"][-1]["result"], "pass")
        self.compare(document, root)

    def test_in_process_report_says_so(self):
        run = check(LIBRARY, "--json", "--in-process")
        self.assertEqual(run.returncode, 0, run.stderr)
        document = json.loads(run.stdout)
        validate(document)
        self.assertEqual(document["isolation"], {"child_processes": False})

    def test_unwritable_junit_file_keeps_the_report(self):
        with tempfile.TemporaryDirectory() as folder:
            # A folder where the file should be: the rename fails.
            target = os.path.join(folder, "taken")
            os.mkdir(target)
            for path, reason in ((target, "Is a directory"),
                                 (os.path.join(folder, "missing", "check.xml"),
                                  "No such file or directory")):
                run = check(LIBRARY, "--junit", path)
                self.assertEqual(run.returncode, 4, run.stderr)
                self.assertIn(" 0 failed", run.stdout, "the report is printed first")
                self.assertEqual(run.stderr,
                                 f"hcrhost check: --junit: cannot write {path}: {reason}\n")
            self.assertEqual(sorted(os.listdir(folder)), ["taken"])
            self.assertEqual(os.listdir(target), [])

    def test_junit_replaces_an_earlier_report_whole(self):
        with tempfile.TemporaryDirectory() as folder:
            junit = os.path.join(folder, "check.xml")
            with open(junit, "w", encoding="utf-8") as f:
                f.write("stale")
            run = check(LIBRARY, "--junit", junit)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(ET.parse(junit).getroot().tag, "testsuites")
            self.assertEqual(os.listdir(folder), ["check.xml"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
