"""Reactor cases: a case file of hcrhost (examples/vgo_hydrocracker.json), the
host settings it asks for, and what can be solved from it.

    >>> case = hcrkin.Case.load("examples/vgo_hydrocracker.json")
    >>> bed = case.solve_bed()
    >>> bed.sulfur_removal
    0.11162...
    >>> bed.profile[["catalyst_t", "sulfur_wt_pct"]].tail(1)

Every method runs hcrhost's own C++, bound into the package's compiled part:
the case reader checks the case as ``hcrhost run`` does, and the block's
Newton, the bed, the deactivation run, the light-ends split, the exact
sensitivities and the calibration are hcrhost's solvers, calling a plug-in
copy the package loaded, answered by the package's host services. The
numbers are those ``hcrhost run --json``, ``hcrhost sensitivity --json`` and
``hcrhost fit --json`` print, to the bit. The long solves release the
interpreter lock.
"""

from __future__ import annotations

import copy
import dataclasses
import errno
import json
import os
import re
import threading
from typing import Any, Mapping

import numpy as np

from . import _hcrkin, metadata
from .errors import (
    _NO_FIELD,
    _UNKNOWN,
    CaseError,
    CaseFileNotFoundError,
    DataFileNotFoundError,
    UnknownFieldError,
    _close_paths,
)
from .host import host
from .plugin import Plugin, PluginError
from .results import (
    BedResult,
    BlockResult,
    DeactivationRun,
    LightEnds,
    NotConverged,
    _bed_result,
    _block_result,
    _check,
    _deactivation_run,
    _light_ends,
)
from .study_results import FitResult, Sensitivities, _fit_result, _sensitivities

BLOCK = "QW_HCR_UKINGEQN"


_default_plugin: Plugin | None = None
_default_lock = threading.Lock()


def default_plugin() -> Plugin:
    """The Plugin of the default library that cases use when given none,
    loaded on first use and shared by the whole process."""
    global _default_plugin
    with _default_lock:
        if _default_plugin is None or _default_plugin.closed:
            _default_plugin = Plugin()
        return _default_plugin


class Case:
    """A reactor case. ``Case.load(path)`` reads a case file,
    ``Case.from_dict(data)`` takes the same document as a dict. Either is
    checked by hcrhost's case reader (and a bed section by the bed's
    reader): a bad case raises CaseError listing every problem."""

    def __init__(self, data: Mapping[str, Any], source: str | None = None, *, _parsed=None):
        self.data = copy.deepcopy(dict(data))
        self.source = source
        if _parsed is None:
            name = source or "<dict>"
            try:
                text = json.dumps(self.data, allow_nan=False)
            except (TypeError, ValueError) as e:
                raise CaseError(name, [f"not a JSON document: {e}"]) from None
            _parsed = _hcrkin.parse_case(text, name)
        self._case = _parsed

    @classmethod
    def load(cls, path: str | os.PathLike) -> "Case":
        """Reads a case file (JSON, as ``hcrhost run`` takes it); a case the
        reader refuses raises CaseError listing every problem, a file that
        does not exist CaseFileNotFoundError (a FileNotFoundError and a
        CaseError)."""
        path = os.fspath(path)
        if _missing(path):
            raise CaseFileNotFoundError(path, [f"cannot be read: {os.strerror(errno.ENOENT)}"])
        parsed = _hcrkin.load_case(path)
        return cls(json.loads(parsed.document), path, _parsed=parsed)

    @classmethod
    def from_dict(cls, data: Mapping[str, Any], source: str | None = None) -> "Case":
        """The case of a document given as a dict (the case file's JSON
        read by ``json.load``); ``source`` names it in messages."""
        if not isinstance(data, Mapping):
            raise CaseError(source or "<dict>", ["expected a dict"])
        return cls(data, source)

    @property
    def title(self) -> str:
        """The case's title, as its file gives it."""
        return self._case.title

    @property
    def stages(self) -> int | None:
        """The bed's stage count, None for a case without a bed."""
        return self._case.stages

    def __repr__(self) -> str:
        return f"<hcrkin.Case {self.title!r} from {self.source or 'a dict'}>"

    def __reduce__(self):
        # A case travels (pickle, copy.deepcopy, a Dask worker) as its
        # document's JSON text and its source name, read again on arrival by
        # hcrhost's case reader: the compiled case holds nothing else. The
        # source keeps the settings that default to the case file's
        # directory ("MDIR") as they were.
        return (_case_from_text, (json.dumps(self.data, allow_nan=False), self.source))

    def with_changes(self, changes: Mapping[Any, Any]) -> "Case":
        """A copy with some fields replaced. A field is named by its path in
        the case document as ``hcrhost run --set`` names it, dotted or as a
        tuple: ``"stream.pressure.value"``, ``"reactions[2].multiplier"``,
        ``"block_parameters.0"`` (P(1); list entries are 0-based),
        ``("reactions", 2, "multiplier")``; the fit's parameter names are
        accepted too (``"reactions[2].activation_energy"`` is the bed's
        ``"bed.reactions[2].activation_energy"``). hcrhost's own field
        setter sets them: a path that names no field, or a value of another
        kind than the field's, raises ValueError with its message (for a
        path that names no field UnknownFieldError, a KeyError and a
        ValueError, with the case's paths that look like it)."""
        name = self.source or "<dict>"
        settings = []
        for path, value in changes.items():
            try:
                settings.append((_path_text(path), json.dumps(value, allow_nan=False)))
            except (TypeError, ValueError) as e:
                raise CaseError(name, [f"not a JSON document: {e}"]) from None
        try:
            text = _hcrkin.with_changes(json.dumps(self.data, allow_nan=False), settings)
        except ValueError as e:
            message = str(e)
            given = next((p for p, _ in settings if message.startswith(f"{p}: {_NO_FIELD}")), None)
            if given is None:
                raise
            raise UnknownFieldError(None, [message], given,
                                    _close_paths(self.data, given)) from None
        try:
            return Case(json.loads(text), self.source)
        except CaseError as e:
            # A field the document left out may be given; the case reader
            # then says whether the case has one.
            for given, _ in settings:
                shown = study_path(self.data, given)
                if any(p.startswith((f"{given}: {_UNKNOWN}", f"{shown}: {_UNKNOWN}"))
                       for p in e.problems):
                    raise UnknownFieldError(e.source, e.problems, given,
                                            _close_paths(self.data, given)) from None
            raise

    # Host settings --------------------------------------------------------

    def apply_host_settings(self) -> None:
        """Sets the host's pressure unit and the settings the case asks for,
        as hcrhost run does: "SPAR" (default 0), "MDIR" (default the case
        file's directory) and the "MDL" names of the two user models; they
        stay until set again. One that replaces a setting made through
        ``hcrkin.host`` is said with a ``HostSettingWarning``."""
        host._case_applied(self.source or "a case", _hcrkin.apply_host_settings(self._case))

    def _plugin(self, plugin: Plugin | None) -> Plugin:
        self.apply_host_settings()
        return plugin or default_plugin()

    # Results --------------------------------------------------------------

    def block_problem(self, plugin: Plugin | None = None) -> "BlockProblem":
        """The reactor block laid out for a solver (BlockProblem)."""
        p = self._plugin(plugin)
        return BlockProblem(self, p)

    def solve_block(
        self, plugin: Plugin | None = None, *, crude_start: bool = False, check: bool = False
    ) -> "BlockResult":
        """Solves the reactor block with hcrhost's Newton from the block's 'I'
        point (and, with ``crude_start``, once more from every variable at
        1) and evaluates each reaction's rate at the solution."""
        p = self._plugin(plugin)
        d = _hcrkin.solve_block(p._calls, self._case, crude_start)
        return _check(_block_result(d, BlockProblem(self, p)), check)

    def solve_bed(
        self,
        plugin: Plugin | None = None,
        *,
        stages: int | None = None,
        max_iterations: int | None = None,
        scheme: str | None = None,
        specifications=None,
        check: bool = False,
    ) -> "BedResult":
        """Solves the case's reactor bed (hcrhost's solve_bed: all stages at
        once by Newton with a sparse LU) at its own stage count or at
        ``stages``, by its own scheme or ``scheme`` ("backward_euler",
        "radau2", "radau3"; docs/bed.md); ``check=True`` raises NotConverged
        when it does not converge.

        The bed holds the case's own design targets (its
        ``specifications`` list, a quench's ``inlet_temperature_target``)
        and then ``specifications``, each ``(quantity, target, free)`` as
        ``hcrhost run --spec QUANTITY=TARGET --free PATH`` takes them, e.g.
        ``[("heavy_conversion", 0.7, "bed.temperature")]``; one the freed
        input cannot move raises ValueError naming both, as run refuses it."""
        p = self._plugin(plugin)
        targets = design_targets(specifications)
        d = _hcrkin.solve_bed(p._calls, self._case, stages, max_iterations, scheme, targets)
        return _check(_bed_result(d), check)

    def deactivation_run(
        self, plugin: Plugin | None = None, *, check: bool = False
    ) -> "DeactivationRun":
        """The catalyst deactivation run of DEACTC, as hcrhost run solves it."""
        p = self._plugin(plugin)
        return _check(_deactivation_run(_hcrkin.deactivation_run(p._calls, self._case)), check)

    def light_ends(self, plugin: Plugin | None = None, *, check: bool = False) -> "LightEnds":
        """The light-ends split fractions from HCRLTEND, as hcrhost run finds
        them: evaluated with the outputs at 0 (each residual is then minus its
        fraction), then with the outputs at the fractions, where every
        residual must be 0."""
        p = self._plugin(plugin)
        return _check(_light_ends(_hcrkin.light_ends(p._calls, self._case)), check)

    def sensitivity(
        self,
        parameters: list[str] | None = None,
        *,
        stages: int | None = None,
        scheme: str | None = None,
        plugin: Plugin | None = None,
        specifications=None,
        check: bool = False,
    ) -> "Sensitivities":
        """Exact sensitivities of the bed's outlet to ``parameters`` (names
        as ``hcrhost sensitivity --param`` takes them:
        ``reactions[i].multiplier``, ``reactions[i].activation_energy``,
        ``reactions[i].equilibrium_constant``, ``block_parameters[j]``,
        ``bed.catalyst_amount``, ``bed.temperature``; default every
        reaction's multiplier and activation energy, the catalyst amount and
        the temperature), from the bed's Jacobian at its solution. With
        design targets (the case's and ``specifications``, as
        ``solve_bed`` takes them) they are the specified bed's: a freed input
        is left out of the default parameters, and naming it raises
        ValueError."""
        p = self._plugin(plugin)
        names = None if parameters is None else [str(n) for n in parameters]
        targets = design_targets(specifications)
        d = _hcrkin.sensitivity(p._calls, self._case, names, stages, scheme, targets)
        return _check(_sensitivities(d), check)

    def fit(
        self,
        data,
        *,
        stages: int | None = None,
        max_iterations: int = 100,
        threads: int = 1,
        plugin: Plugin | None = None,
        check: bool = False,
    ) -> "FitResult":
        """Calibrates the parameters the case's ``fit`` section names to the
        test runs ``data``: a CSV file's path, or a pandas DataFrame with the
        same columns, ``run`` a column or the index (docs/calibration.md; a
        DataFrame's problems name its rows by their index labels).
        hcrhost's fit: weighted least
        squares with Ceres, the Jacobian exact from the bed's
        sensitivities, the runs solved on ``threads`` threads (the result is
        the same for any count). Ctrl-C stops it within about one bed solve:
        KeyboardInterrupt is raised with the best point so far as its
        ``result`` (a FitResult with ``interrupted`` set)."""
        if isinstance(data, (str, os.PathLike)):
            name = os.fspath(data)
            text = _read_data(name)
        elif hasattr(data, "to_csv"):
            name, text, labels = "<DataFrame>", *_data_frame_text(data)
        else:
            raise ValueError(
                f"data: expected the path of a CSV file or a pandas DataFrame, got "
                f"{type(data).__name__}"
            )
        p = self._plugin(plugin)
        try:
            d = _hcrkin.fit(p._calls, self._case, text, name, stages, max_iterations, threads)
        except ValueError as e:
            if name != "<DataFrame>":
                raise
            raise ValueError(_by_row(str(e), name, labels)) from None
        result = _fit_result(d)
        if result.interrupted:
            stop = KeyboardInterrupt("the fit was interrupted; .result holds the best point so far")
            stop.result = result
            raise stop
        return _check(result, check)

    # Case.sweep(changes, ...) is hcrkin.sweep(case, changes, ...), given to
    # the class by hcrkin.sweeps (which builds on cases).


def _case_from_text(text: str, source: str | None) -> Case:
    """A pickled case, read again from its document's JSON text."""
    return Case(json.loads(text), source)


# ---- The reactor block -------------------------------------------------------


@dataclasses.dataclass
class Reaction:
    """A reaction of the case, as the rate equation takes it."""

    number: int
    reactant: int
    exponent_component: int
    multiplier: float
    product: int | None = None
    q: float = 0.0
    equilibrium_constant: float = 1.0
    reverse: bool = False
    reverse_residual: bool = False


class BlockProblem:
    """The reactor block of a case as a system of 25 equations in its 25
    block variables, for any solver.

    ``x`` holds the pressure (in the host's pressure unit), the component
    flows, the 25 block variables, the parameters and each reaction's
    multiplier and equilibrium constant, all as the case reader read them;
    ``record`` is the block's index record (0-based, -1 where the block
    reads nothing), ``unknowns`` the slice of ``x`` with V(1..25).
    ``residuals(v)`` and ``jacobian(v)`` evaluate the block at the block
    variables ``v`` with everything else fixed.
    """

    def __init__(self, case: Case, plugin: Plugin):
        c = case._case
        self.case = case
        self.plugin = plugin
        extras = c.extras
        self.n = _hcrkin.SLATE_SIZE + len(extras)
        self.reactions = [
            Reaction(r["number"], r["reactant"], r["exponent_component"], r["multiplier"],
                     r["product"] or None, r["q"], r["equilibrium_constant"], r["reverse"],
                     r["reverse_residual"])
            for r in c.reactions
        ]
        parameters = _hcrkin.block_parameters(self.n)
        pr, first_c = 0, 1
        first_v = first_c + self.n
        first_p = first_v + _hcrkin.BLOCK_EQUATIONS
        first_rates = first_p + parameters
        self.x = np.zeros(first_rates + 2 * len(self.reactions))
        from .host import host

        self.x[pr] = c.pressure_pa / host.pressure_units[host.pressure_unit]
        self.x[first_c : first_c + _hcrkin.SLATE_SIZE] = c.flows
        extra_p = first_p + _hcrkin.FIRST_EXTRA_PARAMETER - 1
        for y, e in enumerate(extras):
            self.x[first_c + _hcrkin.SLATE_SIZE + y] = e["flow"]
            self.x[extra_p + 2 * y] = e["aromatic_weight"]
            self.x[extra_p + 2 * y + 1] = e["nitrogen_weight"]
        own = c.parameters
        self.x[first_p : first_p + len(own)] = own
        # R(2) pressure, R(3) flows, R(7) block variables, R(8) parameters;
        # the block reads no other entry (-1: none).
        self.record = np.array([-1, pr, first_c, -1, -1, -1, first_v, first_p], dtype=np.int64)
        self.rate_records = []
        for i, r in enumerate(self.reactions):
            a = first_rates + 2 * i
            self.x[a], self.x[a + 1] = r.multiplier, r.equilibrium_constant
            record = self.record.copy()
            record[4], record[5] = a, a + 1  # R(5) multiplier A, R(6) constant K
            self.rate_records.append(record)
        self.unknowns = slice(first_v, first_v + _hcrkin.BLOCK_EQUATIONS)
        names = metadata.indexed_names(BLOCK, "V")
        self.names = [names[k] for k in range(1, _hcrkin.BLOCK_EQUATIONS + 1)]

        # The structure once; the entries in the block variables' columns
        # make the matrix of the 25 unknowns.
        s = plugin.block("S", self.x, self.record, self.n)
        self.structure_entries = len(s.rows)
        self._in_block = (s.cols >= first_v) & (s.cols < first_v + _hcrkin.BLOCK_EQUATIONS)
        self._rows = s.rows[self._in_block]
        self._cols = s.cols[self._in_block] - first_v

    def __repr__(self) -> str:
        return (f"<hcrkin.BlockProblem of {self.case.title!r}: {_hcrkin.BLOCK_EQUATIONS} "
                f"equations in V(1..{_hcrkin.BLOCK_EQUATIONS}) at x[{self.unknowns.start}:"
                f"{self.unknowns.stop}], {self.n} components, {len(self.reactions)} reactions, "
                f"len(x) = {len(self.x)}>")

    def at(self, v) -> np.ndarray:
        """x with the block variables v."""
        x = self.x.copy()
        x[self.unknowns] = v
        return x

    def initial_point(self) -> np.ndarray:
        """The block variables that the block's 'I' request writes."""
        x = self.x.copy()
        self.plugin.block("I", x, self.record, self.n)
        return x[self.unknowns].copy()

    def residuals(self, v) -> np.ndarray:
        """The block's 25 residuals ('R') at the block variables ``v``
        (V(1..25), ``v[0]`` is V(1), each in its unit of the library's
        description, ``hcrkin.variables("QW_HCR_UKINGEQN")``), everything
        else of ``x`` fixed: a float64 array, 0 at a solution; each residual
        in the unit of its equation."""
        return self.plugin.block("R", self.at(v), self.record, self.n)

    def jacobian(self, v):
        """The 25 x 25 Jacobian in the block variables (scipy.sparse CSR)."""
        import scipy.sparse

        j = self.plugin.block("J", self.at(v), self.record, self.n)
        values = j.data[self._in_block]
        shape = (_hcrkin.BLOCK_EQUATIONS, _hcrkin.BLOCK_EQUATIONS)
        return scipy.sparse.coo_matrix((values, (self._rows, self._cols)), shape=shape).tocsr()

    def rates(self, v) -> list[float]:
        """Each reaction's rate ('R' of the rate equation) at block variables v."""
        x = self.at(v)
        return [
            float(
                self.plugin.rate(
                    "R",
                    x,
                    record,
                    r.number,
                    r.reactant,
                    r.exponent_component,
                    r.product,
                    r.q,
                    r.reverse,
                    r.reverse_residual,
                )[0]
            )
            for r, record in zip(self.reactions, self.rate_records)
        ]


# Test-run files are small: a few hundred runs at most (as hcrhost fit reads them).
_MAX_DATA_BYTES = 1 << 22


def _missing(path: str) -> bool:
    """Whether a file named by a path is not there (a path with a NUL names
    no file at all; the reader refuses it with its own words)."""
    return "\0" not in path and not os.path.lexists(path)


def _data_frame_text(frame) -> tuple[str, list]:
    """A DataFrame of test runs as the CSV text the fit reads, and the index
    label of each row. ``run`` may be a column or the index's name."""
    if "run" not in frame.columns and "run" in (frame.index.names or []):
        labels = list(frame.index)
        frame = frame.reset_index(level="run")
    else:
        labels = list(frame.index)
    return frame.to_csv(index=False), labels


def _by_row(message: str, name: str, labels: list) -> str:
    """A data-file problem about the CSV text of a DataFrame, with its
    line numbers (line 1 the head, line 2 the first row) told as the rows'
    index labels."""

    def row(m):
        line = int(m.group(1))
        if line == 1:
            return "the columns"
        k = line - 2
        return f"row {labels[k]!r}" if 0 <= k < len(labels) else m.group(0)

    return re.sub(r"\bline (\d+)", row, message, count=1) if message.startswith(name) else message


def _read_data(path: str) -> str:
    if _missing(path):
        raise DataFileNotFoundError(path, f"{path}: cannot be read: {os.strerror(errno.ENOENT)}")
    if not os.path.isfile(path):
        raise ValueError(f"{path}: cannot be read: expected a regular file")
    if os.path.getsize(path) > _MAX_DATA_BYTES:
        raise ValueError(f"{path}: longer than the {_MAX_DATA_BYTES} bytes a data file may have")
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        return f.read()


# ---- Field paths -------------------------------------------------------------

def _path(path) -> tuple:
    if isinstance(path, str):
        return tuple(path.split("."))
    if isinstance(path, tuple) and path:
        return path
    raise ValueError(f"changes: a field path is a dotted text or a tuple, got {path!r}")


def _path_text(path) -> str:
    """A path of the package as the case-field path hcrhost reads: a tuple's
    parts joined by dots (a list entry as its digits)."""
    return ".".join(str(p) for p in _path(path))


def design_targets(specifications) -> list[tuple[str, float, str]]:
    """Design targets as the solvers take them: a list of
    ``(quantity, target, free)``, the quantity's key, a finite number and
    the field path freed (None: none besides the case's own)."""
    if specifications is None:
        return []
    expected = ("specifications: expected a list of (quantity, target, free) tuples, "
                "e.g. [(\"heavy_conversion\", 0.7, \"bed.temperature\")]")
    if isinstance(specifications, (str, bytes, Mapping)):
        raise ValueError(f"{expected}, got {type(specifications).__name__}")
    out = []
    try:
        items = list(specifications)
    except TypeError:
        raise ValueError(f"{expected}, got {type(specifications).__name__}") from None
    for k, item in enumerate(items):
        if isinstance(item, (str, bytes)) or not hasattr(item, "__len__") or len(item) != 3:
            raise ValueError(f"{expected}; entry {k} is {item!r:.80}")
        quantity, target, free = item
        if (not isinstance(quantity, str) or not isinstance(free, str)
                or isinstance(target, bool) or not isinstance(target, (int, float))
                or not np.isfinite(float(target))):
            raise ValueError(f"{expected}, the target a finite number; entry {k} is {item!r:.80}")
        out.append((quantity, float(target), free))
    return out


def study_path(data: Mapping[str, Any], path) -> str:
    """A field path of the package (dotted, list entries as numbers, or a
    tuple) as hcrhost sweep writes it: keys joined by dots, list entries in
    brackets (``"reactions[2].multiplier"``). A text already in that form
    is returned as it is."""
    if isinstance(path, str) and "[" in path:
        return path
    out = ""
    node: Any = data
    for part in _path(path):
        if isinstance(node, list):
            try:
                index = int(part)
            except (TypeError, ValueError):
                raise ValueError(f"changes: {path}: {part!r} is not a list index") from None
            out += f"[{index}]"
            node = node[index] if 0 <= index < len(node) else None
        else:
            key = str(part)
            out += ("." if out else "") + key
            node = node.get(key) if isinstance(node, dict) else None
    return out


__all__ = ["BedResult", "BlockProblem", "BlockResult", "Case", "CaseError",
           "CaseFileNotFoundError", "DataFileNotFoundError", "DeactivationRun", "FitResult", "LightEnds", "NotConverged", "PluginError", "Reaction", "Sensitivities",
           "UnknownFieldError", "default_plugin", "study_path"]
