"""Loading the plug-in and calling its six exports on numpy arrays.

Conventions of the package:

* Positions are 0-based, as numpy indexes: ``record[k - 1]`` holds R(k) - 1,
  so ``x[record[1]]`` is the reactor pressure X(R(2)); rows and columns of
  structures and Jacobians are 0-based rows of the callback's equations and
  0-based positions in ``x``. The compiled part converts to the ABI's
  1-based positions and back.
* Numbers that *name* things keep the library's numbering: component j,
  reaction L, block variable V(k), user-model flags.
* ``x`` and ``xm`` are one-dimensional, C-contiguous float64 arrays;
  ``record`` an int64 array. Anything else raises ``ValueError`` naming the
  argument, before the plug-in is called, and so does a record that would
  make the callback touch a position outside ``x``.
"""

from __future__ import annotations

import collections
import os

import numpy as np
import scipy.sparse

from . import _hcrkin, _location

PluginError = _hcrkin.PluginError
PluginError.__doc__ = """A file that cannot be loaded as a plug-in (not a shared library, not
found, no executable mapping in the temporary directory), or a library
that lacks one of the six exports; an OSError. The message names the file
and the reason (the loader's words, or the missing export)."""
ProtocolError = _hcrkin.ProtocolError
ProtocolError.__doc__ = """A library that breaks the host protocol in its answer: a count beyond
the arrays it was given, a row or column outside the callback's equations
or ``x``, 'S' and 'J' answering different counts; a RuntimeError. Nothing
of the answer is returned."""

Structure = collections.namedtuple("Structure", "rows cols")
Structure.__doc__ = """The 'S' answer of an equation callback: ``rows`` (0-based equations of
the callback) and ``cols`` (0-based positions in ``x``), int64 arrays in
the callback's listing order."""
ModelAnswer = collections.namedtuple("ModelAnswer", "fm iflag")
ModelAnswer.__doc__ = """The answer of a user model: ``fm`` its residuals FM (a float64 array,
NaN where it wrote none) and ``iflag`` IFLAG as it left it (-1 for a
refused initialise request)."""


def default_library() -> str:
    """The plug-in the package loads when no path is given: the build tree's
    ``lib/libhcrkin.so`` for the package in a build tree, the installed
    ``libhcrkin.so.0`` for an installed package."""
    path = _location.LIBRARY
    if not os.path.isabs(path):
        path = os.path.normpath(os.path.join(os.path.dirname(__file__), path))
    return path


class Plugin:
    """One loaded copy of the plug-in library.

    ``Plugin()`` loads the default library, ``Plugin(path)`` any other. Each
    Plugin loads a private copy of the file, so several Plugins hold separate
    library state (the user models' registration records) even when they
    were loaded from the same path; ``copy=False`` loads the file itself. A
    file that cannot be loaded, or that lacks one of the six exports, raises
    ``PluginError``.

    Every equation callback takes the request first: ``'R'`` returns the
    residuals, ``'I'`` writes the initial values into ``x`` and returns
    ``x``, ``'S'`` returns the structure as a ``Structure`` of index arrays,
    ``'J'`` returns the Jacobian as a ``scipy.sparse.coo_matrix`` with one
    row per equation and one column per entry of ``x``, its entries in the
    listing order of ``'S'`` (``J.data`` is JVAL; entries at the same
    position are kept apart, as the library reports them, and add up in
    ``J.tocsr()``).

    The copy is unloaded by ``close()``, at the end of a ``with`` block
    (``with hcrkin.Plugin() as p:``), or when the Plugin and every object
    using it (a ``BlockProblem``, a solve running on another thread) are
    gone; the host then forgets the user models registered from it. A closed
    Plugin's methods raise ``ValueError``. Results hold no pointer into the
    library: they stay usable after it is closed.
    """

    def __init__(self, path: str | os.PathLike | None = None, *, copy: bool = True):
        self.path = os.fspath(path) if path is not None else default_library()
        self._loaded = _hcrkin.Plugin(self.path, copy)
        self._private_copy = self._loaded.private_copy

    @property
    def closed(self) -> bool:
        """Whether ``close()`` was called (the copy is then unloaded as soon
        as no call running on another thread still uses it)."""
        return self._loaded is None

    @property
    def _calls(self):
        loaded = self._loaded
        if loaded is None:
            raise ValueError(f"{self!r}: the plug-in was closed (Plugin.close() or the end of "
                             "its with block); load it again with hcrkin.Plugin()")
        return loaded

    def close(self) -> None:
        """Unloads the copy: its mappings go once no call running on another
        thread uses it. Closing a closed Plugin does nothing."""
        self._loaded = None

    def __enter__(self) -> "Plugin":
        self._calls  # a closed Plugin cannot be entered
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        kind = "private copy of" if self._private_copy else "loaded from"
        return f"<hcrkin.Plugin {kind} {self.path}{' (closed)' if self.closed else ''}>"

    # The four equation callbacks -------------------------------------------

    def block(self, request: str, x, record, n: int = _hcrkin.SLATE_SIZE):
        """The reactor block QW_HCR_UKINGEQN for ``n`` components (97, the
        slate, plus any extra ones): 25 equations in the component flows
        C(1..n) at ``record[2]``, the block variables V(1..25) at
        ``record[6]``, the parameters P at ``record[7]`` and the pressure at
        ``record[1]``."""
        return self._answer(
            request, x, self._calls.block(request, x, record, n), _hcrkin.BLOCK_EQUATIONS
        )

    def rate(
        self,
        request: str,
        x,
        record,
        reaction: int,
        reactant: int,
        exponent_component: int,
        product: int | None = None,
        q: float = 0.0,
        reverse: bool = False,
        reverse_residual: bool = False,
    ):
        """The rate equation QW_HCR_UKINRATE of reaction ``reaction`` (1 to
        13): k * A * C(reactant) * C(exponent_component)^p, with the reverse
        term of rate group 1 when ``reverse`` (LREV; in the residual too when
        ``reverse_residual``, LREVR), which reads C(product) and the exponent
        ``q``. The record locates C(1) at ``record[2]``, A at ``record[4]``,
        K at ``record[5]``, the group factors at ``record[6]`` and the
        exponents from ``record[7]``, as the reactor block's record does."""
        answer = self._calls.rate(
            request,
            x,
            record,
            reaction,
            reactant,
            exponent_component,
            product,
            q,
            reverse,
            reverse_residual,
        )
        return self._answer(request, x, answer, 1)

    def equality(self, request: str, x, record):
        """QW_HCR_UKINCEQN: X(R(9)) = X(R(3)), that is
        ``x[record[8]] == x[record[2]]``."""
        return self._answer(request, x, self._calls.equality(request, x, record), 1)

    def product(self, request: str, x, record):
        """QW_HCR_UKINREQN: X(R(11)) * X(R(12)) = X(R(3)), that is
        ``x[record[10]] * x[record[11]] == x[record[2]]``."""
        return self._answer(request, x, self._calls.product(request, x, record), 1)

    # The two user models ---------------------------------------------------

    def deactc(self, iflag: int, xm=None) -> ModelAnswer:
        """The catalyst deactivation model DEACTC with request flag ``iflag``
        (1 initialise, 2 evaluate, 5 name request) on the 45 inputs ``xm``
        (zeros when None); evaluate writes the 32 residuals."""
        return ModelAnswer(*self._calls.deactc(iflag, xm))

    def hcrltend(self, iflag: int, xm=None) -> ModelAnswer:
        """The light-ends distribution model HCRLTEND with request flag
        ``iflag`` on the 206 inputs ``xm`` (zeros when None); evaluate writes
        the 98 residuals."""
        return ModelAnswer(*self._calls.hcrltend(iflag, xm))

    def register(self, model: str) -> int:
        """Registers a user model with the host once for this copy, as a
        simulator does before it evaluates: the name request (the host's
        "MDL" name goes into the model's record), then the initialise
        request. Returns IFLAG of the initialise request (1 registered, -1
        refused), or 1 when this copy had registered the model already. The
        library accepts ten initialise requests per model in the life of a
        copy. The case methods that run a user model (``deactivation_run``,
        ``light_ends``) register it the same way, once per copy."""
        return _hcrkin.register_model(self._calls, model)

    # ------------------------------------------------------------------------

    @staticmethod
    def _answer(request, x, answer, equations):
        if request == "I":
            return x
        if request == "S":
            return Structure(*answer)
        if request == "J":
            rows, cols, values = answer
            return scipy.sparse.coo_matrix(
                (values, (rows, cols)), shape=(equations, np.asarray(x).shape[0])
            )
        return answer
