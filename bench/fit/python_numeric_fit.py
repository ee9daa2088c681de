#!/usr/bin/env python3
"""The worked calibration of docs/calibration.md fitted the way a Python user
without exact sensitivities would: scipy.optimize.least_squares (trust-region
reflective, bounds) with a forward ("2-point") or central ("3-point")
difference Jacobian, every residual evaluation solving each test run's bed
through the hcrkin package. It counts the bed solves and the wall time, checks
that the optimum is hcrhost fit's, and times hcrhost fit and Case.fit (exact
sensitivities through Ceres) on one and on eight threads for comparison.

A benchmark run by hand (a few minutes), not by the suite. From the
repository root, with the build's Python:

    build/bin/hcrkin-python bench/fit/python_numeric_fit.py --repetitions 3

The parameters, their log scaling, bounds and starts and the default standard
deviations are the case's own fit section; the test runs' conditions
(pressure_bar, temperature_C, catalyst_t, feed_scale) are applied to the case
document as hcrhost fit applies them to the bed (the feed scale multiplies
every feed flow, the extra components' among them), and the residual of a
measurement is (predicted - measured) / sd. Exit 0 when both numeric fits
reach hcrhost fit's optimum to --tolerance (relative), 1 when one does not,
2 for bad arguments or input.
"""

import argparse
import csv
import json
import math
import os
import statistics
import subprocess
import sys
import time

import numpy as np
from scipy.optimize import least_squares

import hcrkin
from hcrkin.results import OUTLET_QUANTITIES

FORMAT = "hcrkin-python-numeric-fit-bench"
FORMAT_VERSION = 1
# Columns that set a run's conditions rather than measure its outlet.
CONDITIONS = ("run", "pressure_bar", "temperature_C", "catalyst_t", "feed_scale")


class InputError(Exception):
    pass


def quantity_key(column):
    """The outlet quantity a data column names (by its key or a former name)."""
    for q in OUTLET_QUANTITIES:
        if column == q.key or column in q.former:
            return q.key
    return None


def number(text, where):
    try:
        v = float(text)
    except ValueError:
        raise InputError(f"{where}: expected a number, got {text[:40]!r}") from None
    if not math.isfinite(v):
        raise InputError(f"{where}: expected a finite number, got {text[:40]!r}")
    return v


def read_runs(path, default_sd):
    """The test runs of a data file as hcrhost fit reads it (docs/calibration.md);
    hcrhost fit itself checks the file thoroughly first, this reads what it took."""
    sd_default = {quantity_key(k) or k: number(str(v), f"fit.default_sd.{k}")
                  for k, v in default_sd.items()}
    with open(path, newline="", encoding="utf-8") as f:
        lines = [(n, line) for n, line in enumerate(f, 1) if not line.lstrip().startswith("#")]
    reader = csv.DictReader(line for _, line in lines)
    if not reader.fieldnames or "run" not in reader.fieldnames:
        raise InputError(f"{path}: expected a header with a column \"run\"")
    runs = []
    for index, row in enumerate(reader, 1):
        where = f"{path}: line {lines[index][0]}"
        if None in row or None in row.values():
            raise InputError(f"{where}: wrong cell count")
        measured = []
        for column, text in row.items():
            if column in CONDITIONS or column.endswith("_sd") or text == "":
                continue
            key = quantity_key(column)
            if key is None:
                raise InputError(f"{where}: unknown column {column[:40]!r}")
            sd_text = row.get(column + "_sd") or ""
            sd = number(sd_text, f"{where}, column {column}_sd") if sd_text else sd_default.get(key)
            if sd is None or sd <= 0:
                raise InputError(f"{where}, column {column}: no positive sd")
            measured.append((key, number(text, f"{where}, column {column}"), sd))
        conditions = {c: number(row[c], f"{where}, column {c}")
                      for c in CONDITIONS[1:] if row.get(c)}
        runs.append({"name": row["run"], "conditions": conditions, "measured": measured})
    if not runs:
        raise InputError(f"{path}: no test runs")
    return runs


def run_case(case, conditions):
    """The case with one test run's conditions, as hcrhost fit sets them on the bed."""
    data = json.loads(json.dumps(case.data))
    if "pressure_bar" in conditions:
        data["stream"]["pressure"] = {"value": conditions["pressure_bar"], "unit": "bar"}
    if "temperature_C" in conditions:
        data["bed"]["temperature"] = {"value": conditions["temperature_C"], "unit": "C"}
    if "catalyst_t" in conditions:
        data["bed"]["catalyst_amount"] = {"value": conditions["catalyst_t"], "unit": "t"}
    if "feed_scale" in conditions:
        s = conditions["feed_scale"]
        data["stream"]["flows"] = {k: v * s for k, v in data["stream"]["flows"].items()}
        for extra in data["stream"].get("extra_components", []):
            extra["flow"] *= s
    return hcrkin.Case.from_dict(data, case.source)


class NumericFit:
    """The weighted residuals of every run as a function of the optimiser's
    variables (ln θ for a log-scaled parameter), one bed solve per run."""

    def __init__(self, case, runs, parameters):
        self.cases = [run_case(case, r["conditions"]) for r in runs]
        self.runs = runs
        self.parameters = parameters
        self.bed_solves = 0
        self.solve_s = 0.0  # inside solve_bed, the rest being the case's changes and Python

    def values(self, x):
        return [math.exp(v) if p.get("log") else float(v) for p, v in zip(self.parameters, x)]

    def residuals(self, x):
        changes = {p["name"]: v for p, v in zip(self.parameters, self.values(x))}
        r = []
        for c, run in zip(self.cases, self.runs):
            changed = c.with_changes(changes)
            t = time.perf_counter()
            bed = changed.solve_bed()
            self.solve_s += time.perf_counter() - t
            self.bed_solves += 1
            if not bed.converged:
                # A bed that does not solve: an infinite residual would stop
                # least_squares, so the point is made very poor instead.
                r.extend(1e10 for _ in run["measured"])
                continue
            for key, value, sd in run["measured"]:
                # The block's own quantities are the outlet Series, the rest
                # attributes of the result.
                predicted = bed.outlet[key] if key in bed.outlet.index else getattr(bed, key)
                r.append((predicted - value) / sd)
        return np.array(r)

    def transform(self, value, p):
        return math.log(value) if p.get("log") else float(value)

    def start_and_bounds(self):
        x0 = [self.transform(p["start"], p) for p in self.parameters]
        lo = [self.transform(p["lower"], p) if "lower" in p else -np.inf for p in self.parameters]
        hi = [self.transform(p["upper"], p) if "upper" in p else np.inf for p in self.parameters]
        return np.array(x0), (np.array(lo), np.array(hi))


def numeric_fit(case, runs, parameters, jac, tol):
    problem = NumericFit(case, runs, parameters)
    x0, bounds = problem.start_and_bounds()
    t = time.perf_counter()
    result = least_squares(problem.residuals, x0, jac=jac, bounds=bounds, method="trf",
                           ftol=tol, xtol=tol, gtol=tol)
    wall = time.perf_counter() - t
    return {
        "wall_s": wall,
        "bed_solves": problem.bed_solves,
        "solve_bed_s": problem.solve_s,
        "iterations": int(result.njev),
        "objective": float(2.0 * result.cost),  # Σ r², as hcrhost fit reports it
        "estimates": problem.values(result.x),
        "status": int(result.status),
        "message": str(result.message),
    }


def hcrhost_fit(hcrhost, case_path, data_path, threads):
    t = time.perf_counter()
    p = subprocess.run([hcrhost, "fit", case_path, data_path, "--threads", str(threads), "--json"],
                       capture_output=True, text=True)
    wall = time.perf_counter() - t
    if p.returncode != 0:
        raise InputError(f"hcrhost fit exited {p.returncode}: {p.stderr.strip()[:500]}")
    d = json.loads(p.stdout)
    return {"wall_s": wall, "bed_solves": d["bed_solves"], "iterations": d["iterations"],
            "objective": d["objective_end"],
            "estimates": [q["estimate"] for q in d["parameters"]]}


def package_fit(case, data_path, threads):
    t = time.perf_counter()
    r = case.fit(data_path, threads=threads)
    wall = time.perf_counter() - t
    return {"wall_s": wall, "bed_solves": r.bed_solves, "iterations": r.iterations,
            "objective": r.objective_end,
            "estimates": [float(v) for v in r.parameters["estimate"]]}


def median_of(repeat, make):
    """The first repetition's result with the median wall time of all."""
    results = [make() for _ in range(repeat)]
    first = dict(results[0])
    first["wall_s_all"] = [r["wall_s"] for r in results]
    first["wall_s"] = statistics.median(first["wall_s_all"])
    return first


def relative_difference(a, b):
    values = [a["objective"]] + list(a["estimates"]), [b["objective"]] + list(b["estimates"])
    return max(abs(x - y) / max(abs(y), 1e-300) for x, y in zip(*values))


def main(argv=None):
    ap = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="example: build/bin/hcrkin-python bench/fit/python_numeric_fit.py "
               "--repetitions 3 --json",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--case", default="examples/calibration/vgo_calibration.json")
    ap.add_argument("--data", default="examples/vgo_test_runs.csv")
    ap.add_argument("--hcrhost", default="build/bin/hcrhost")
    ap.add_argument("--repetitions", type=int, default=3, help="timings per way (median)")
    ap.add_argument("--threads", type=int, default=8, help="the many-thread count (default 8)")
    ap.add_argument("--tolerance", type=float, default=1e-5,
                    help="relative agreement of objective and estimates required (1e-5)")
    ap.add_argument("--scipy-tolerance", type=float, default=1e-12,
                    help="least_squares' ftol, xtol and gtol (default 1e-12, the numbers "
                         "hcrhost fit gives Ceres' function, parameter and gradient tolerances)")
    ap.add_argument("--json", action="store_true", help="print one JSON document")
    args = ap.parse_args(argv)
    if args.repetitions < 1 or args.threads < 1:
        ap.error("--repetitions and --threads must be at least 1")
    try:
        case = hcrkin.Case.load(args.case)
        fit = case.data.get("fit")
        if not isinstance(fit, dict) or "parameters" not in fit:
            raise InputError(f"{args.case}: no fit section")
        parameters = fit["parameters"]
        if any(p.get("per_run") or p.get("per_group") for p in parameters):
            raise InputError(f"{args.case}: per-run and per-group parameters are not handled here")
        runs = read_runs(args.data, fit.get("default_sd", {}))
        rows = []
        ways = [("exact (hcrhost fit)", 1, lambda: hcrhost_fit(args.hcrhost, args.case, args.data, 1)),
                ("exact (hcrhost fit)", args.threads,
                 lambda: hcrhost_fit(args.hcrhost, args.case, args.data, args.threads)),
                ("exact (Case.fit)", 1, lambda: package_fit(case, args.data, 1)),
                ("exact (Case.fit)", args.threads, lambda: package_fit(case, args.data, args.threads))]
        for jac in ("2-point", "3-point"):
            ways.append((f"scipy least_squares, {jac}", 1,
                         lambda jac=jac: numeric_fit(case, runs, parameters, jac,
                                                     args.scipy_tolerance)))
        for way, threads, make in ways:
            r = median_of(args.repetitions, make)
            r.update({"way": way, "threads": threads})
            rows.append(r)
            if not args.json:
                print(f"{way}, {threads} thread(s): {r['wall_s']:.3g} s", file=sys.stderr)
    except (InputError, ValueError, OSError, hcrkin.CaseError) as e:
        print(f"python_numeric_fit: {e}", file=sys.stderr)
        return 2
    reference = rows[0]
    for r in rows:
        r["relative_difference"] = relative_difference(r, reference)
        r["time_over_exact_one_thread"] = r["wall_s"] / reference["wall_s"]
    agree = all(r["relative_difference"] <= args.tolerance for r in rows)
    doc = {"format": FORMAT, "format_version": FORMAT_VERSION, "case": args.case,
           "data": args.data, "repetitions": args.repetitions, "cpus": os.cpu_count(),
           "load_average": list(os.getloadavg()), "tolerance": args.tolerance,
           "same_optimum": agree, "rows": rows}
    if args.json:
        print(json.dumps(doc, indent=1))
    else:
        print(f"| way | threads | wall time (median of {args.repetitions}) | iterations "
              "| bed solves | time / exact on 1 | max rel. difference to hcrhost |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        for r in rows:
            print(f"| {r['way']} | {r['threads']} | {r['wall_s']:.3g} s | {r['iterations']} "
                  f"| {r['bed_solves']} | {r['time_over_exact_one_thread']:.3g} "
                  f"| {r['relative_difference']:.1e} |")
        for r in rows:
            if "solve_bed_s" in r:
                print(f"\n{r['way']}: {r['solve_bed_s']:.3g} s of the first repetition's "
                      f"{r['wall_s_all'][0]:.3g} s inside solve_bed "
                      f"({1e3 * r['solve_bed_s'] / r['bed_solves']:.3g} ms a solve)", end="")
        print(f"\n\nload average {doc['load_average'][0]:.1f} on {doc['cpus']} CPUs; "
              f"same optimum to {args.tolerance:g}: {'yes' if agree else 'NO'}")
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
