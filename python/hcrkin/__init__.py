"""hcrkin: the hydrocracking reactor plug-in library, from Python.

    >>> import hcrkin
    >>> plugin = hcrkin.Plugin()                      # the built or installed libhcrkin.so
    >>> case = hcrkin.Case.load("examples/vgo_hydrocracker.json")
    >>> case.solve_block().variables.loc["heavy_wt_pct", "value"]
    83.20403022599255
    >>> bed = case.solve_bed()                        # hcrhost's bed solver
    >>> bed.profile.plot(x="catalyst_t", y="sulfur_wt_pct")

The package provides the seven host services the library imports (the unit
table, the settings "SPAR", "MDIR" and "MDL", model registration and the
logarithm) exactly as the reference host hcrhost does; ``hcrkin.host`` is
their state. ``Plugin`` calls the six exports on numpy arrays (positions
0-based), ``Case`` solves what a case file describes, ``sweep`` runs many
variants of a case on threads or a Dask cluster. The solvers are hcrhost's
own C++, bound into the package, so the numbers are hcrhost's to the bit.
"""

from . import _location
from ._hcrkin import (
    BLOCK_EQUATIONS,
    DEACTC_INPUTS,
    DEACTC_RESIDUALS,
    HCRLTEND_INPUTS,
    HCRLTEND_RESIDUALS,
    SLATE_SIZE,
)
from .case import (
    BlockProblem,
    Case,
    CaseError,
    CaseFileNotFoundError,
    DataFileNotFoundError,
    UnknownFieldError,
    default_plugin,
)
from .results import (
    BedResult,
    BlockResult,
    DeactivationRun,
    LightEnds,
    NotConverged,
)
from .study_results import FitResult, Sensitivities
from .metadata import describe, variables
from .host import HostSettingWarning, host
from .plugin import ModelAnswer, Plugin, PluginError, ProtocolError, Structure, default_library
from .sweeps import LostPoints, sweep
from .cycle import CycleResult

__version__ = _location.VERSION

__all__ = [
    "BLOCK_EQUATIONS",
    "BedResult",
    "BlockProblem",
    "BlockResult",
    "Case",
    "CycleResult",
    "CaseError",
    "CaseFileNotFoundError",
    "DataFileNotFoundError",
    "DeactivationRun",
    "FitResult",
    "HostSettingWarning",
    "DEACTC_INPUTS",
    "DEACTC_RESIDUALS",
    "HCRLTEND_INPUTS",
    "HCRLTEND_RESIDUALS",
    "LightEnds",
    "LostPoints",
    "ModelAnswer",
    "NotConverged",
    "Plugin",
    "PluginError",
    "ProtocolError",
    "SLATE_SIZE",
    "Sensitivities",
    "Structure",
    "UnknownFieldError",
    "default_library",
    "default_plugin",
    "describe",
    "host",
    "sweep",
    "variables",
]
