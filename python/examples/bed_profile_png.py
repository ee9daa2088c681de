#!/usr/bin/env python3
"""Solve a case's reactor bed and plot its profile along the catalyst to a PNG.

    PYTHONPATH=build/python python3 python/examples/bed_profile_png.py \
        examples/vgo_hydrocracker.json bed_profile.png

One panel per quantity against the catalyst the stream has passed (t): the
heavy conversion, the liquid's sulfur and nitrogen, its heavy fraction and
the hydrogen left in the stream. The bed is hcrhost's (the same solver and
numbers as ``hcrhost run``); the profile is a pandas DataFrame whose columns
carry the library's names for the block variables.
"""

import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402

import hcrkin  # noqa: E402

# (profile column, panel title, scale of the values, unit as shown)
PANELS = [
    ("heavy_conversion", "Heavy conversion", 100.0, "%"),
    ("sulfur_wt_pct", "Sulfur in the liquid", 1.0, "wt%"),
    ("nitrogen_ppmw", "Nitrogen in the liquid", 1.0, "ppm by weight"),
    ("heavy_wt_pct", "Heavy fraction of the liquid", 1.0, "wt%"),
    ("hydrogen", "Hydrogen in the stream", 1.0, "kmol/h"),
    ("liquid_per_pressure", "Liquid flow per unit pressure", 1.0, "kmol/h per kg/cm2"),
]


def plot(bed, title: str, path: str) -> None:
    """Draws the panels of a solved bed's profile into the PNG at `path`."""
    profile = bed.profile
    fig, axes = plt.subplots(2, 3, figsize=(13, 7.5), sharex=True, constrained_layout=True)
    for ax, (column, label, scale, unit) in zip(axes.flat, PANELS):
        ax.plot(profile["catalyst_t"], profile[column] * scale, color="tab:blue", lw=1.8)
        ax.set_title(label, fontsize=11)
        ax.set_ylabel(f"{column} [{unit}]", fontsize=10)
        ax.grid(True, alpha=0.3)
        ax.tick_params(labelsize=9)
    for ax in axes[-1]:
        ax.set_xlabel("catalyst passed [t]", fontsize=10)
    fig.suptitle(
        f"{title}\n{bed.stages} stages, {bed.catalyst_amount:g} t of catalyst at "
        f"{bed.temperature - 273.15:.1f} \N{DEGREE SIGN}C; sulfur removal "
        f"{100 * bed.sulfur_removal:.2f} %, hydrogen consumed {bed.hydrogen_consumed:.1f} kmol/h",
        fontsize=12,
    )
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", help="case file (JSON) with a bed section")
    parser.add_argument("png", help="the picture to write")
    parser.add_argument("--stages", type=int, help="the bed's stage count (default: the case's)")
    args = parser.parse_args(argv)
    where = os.path.dirname(os.path.abspath(args.png))
    if not os.path.isdir(where):
        print(f"bed_profile_png: cannot write {args.png}: {where} is not a directory",
              file=sys.stderr)
        return 4
    try:
        case = hcrkin.Case.load(args.case)
        bed = case.solve_bed(stages=args.stages, check=True)
    except (hcrkin.CaseError, ValueError, hcrkin.NotConverged) as e:
        print(f"bed_profile_png: {e}", file=sys.stderr)
        return 2 if not isinstance(e, hcrkin.NotConverged) else 1
    try:
        plot(bed, case.title, args.png)
    except OSError as e:
        print(f"bed_profile_png: cannot write {args.png}: {e}", file=sys.stderr)
        return 4
    print(f"{args.png}: the profile of {bed.stages} stages, converged in {bed.iterations} "
          f"iterations")
    return 0


if __name__ == "__main__":
    sys.exit(main())
