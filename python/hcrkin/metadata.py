"""The library's own description of its exports: arguments, index-record
entries, requests, equations and every variable's name, description, unit
and causality. It is the document of ``hcrhost describe --json``, generated
when the package is built; the package names its table columns from it."""

from __future__ import annotations

import functools
import json
import os
import re


@functools.lru_cache(maxsize=None)
def describe() -> dict:
    """The whole description (a fresh parse once, then cached; do not
    modify it)."""
    with open(os.path.join(os.path.dirname(__file__), "description.json"), encoding="utf-8") as f:
        return json.load(f)


def export(name: str) -> dict:
    """The description of one export, by its name (``"QW_HCR_UKINGEQN"``)."""
    for e in describe()["exports"]:
        if e["name"] == name:
            return e
    names = ", ".join(e["name"] for e in describe()["exports"])
    raise ValueError(f"export: expected one of {names}, got {name!r}")


def variables(name: str):
    """The variables of one export as a pandas DataFrame, indexed by symbol."""
    import pandas as pd

    rows = [
        {k: v[k] for k in ("symbol", "name", "description", "unit", "causality", "group")}
        for v in export(name)["variables"]
    ]
    return pd.DataFrame(rows).set_index("symbol")


@functools.lru_cache(maxsize=None)
def indexed_names(name: str, symbol: str) -> dict[int, str]:
    """Names of the variables ``symbol(k)`` of an export by k, for example
    the 25 block variables V(k) of QW_HCR_UKINGEQN or the inputs XM(i) of a
    user model."""
    pattern = re.compile(re.escape(symbol) + r"\((\d+)\)$")
    out = {}
    for v in export(name)["variables"]:
        m = pattern.match(v["symbol"])
        if m:
            out[int(m.group(1))] = v["name"]
    return out
