"""The package's exceptions about cases and data files, each Python's own
where Python has one (FileNotFoundError, KeyError) and still the ValueError
(CaseError) that code catching the package's errors expects; and the close
matches of a field path that names no field."""

from __future__ import annotations

import difflib
import errno
import os
import re


class CaseError(ValueError):
    """A case that cannot be used: one message per problem, each naming the
    field and what was expected."""

    def __init__(self, source: str, problems: list[str]):
        self.source = source
        self.problems = list(problems)
        super().__init__(f"{source}: " + "; ".join(self.problems))

    def __reduce__(self):
        return (type(self), (self.source, self.problems))


class CaseFileNotFoundError(FileNotFoundError, CaseError):
    """A case file that does not exist: a FileNotFoundError, and a CaseError
    (so a ValueError) as every other case that cannot be used is."""

    def __init__(self, source: str, problems: list[str]):
        CaseError.__init__(self, source, problems)
        self.errno, self.strerror, self.filename = errno.ENOENT, os.strerror(errno.ENOENT), source

    def __str__(self) -> str:
        return CaseError.__str__(self)


class DataFileNotFoundError(FileNotFoundError, ValueError):
    """A data file (the fit's test runs) that does not exist: a
    FileNotFoundError, and a ValueError as every other data file that cannot
    be used is."""

    def __init__(self, path: str, message: str):
        super().__init__(errno.ENOENT, message, path)
        self.message = message

    def __str__(self) -> str:
        return self.message

    def __reduce__(self):
        return (type(self), (self.filename, self.message))


class UnknownFieldError(KeyError, CaseError):
    """A change to a field the case does not have, refused by hcrhost's
    field setter ("names no field of the case") or by its case reader
    ("unknown field"): a KeyError, and a CaseError (so a ValueError) as
    every other refused change is. ``str()`` is hcrhost's own message (the
    setter's as ``hcrhost run --set`` words it, without a source);
    ``path`` is the path as given and ``close_matches`` the case's field
    paths that look like it (difflib), also shown as a note under the
    traceback."""

    def __init__(self, source: str | None, problems: list[str], path: str = "",
                 close_matches: list[str] = ()):
        CaseError.__init__(self, source or "", problems)
        self.source = source
        self.path, self.close_matches = path, list(close_matches)
        self.args = (str(self),)
        if self.close_matches:
            self.add_note("did you mean " + " or ".join(self.close_matches) + "?")

    def __str__(self) -> str:
        shown = "; ".join(self.problems)
        return f"{self.source}: {shown}" if self.source else shown

    def __reduce__(self):
        return (type(self), (self.source, self.problems, self.path, self.close_matches))


# How hcrhost's field setter (tools/hostlib/field_path.cpp) begins the reason
# for a path that names no field, after "<path>: ".
_NO_FIELD = "names no field of the case"
# ... and how the case reader (tools/hostlib/case_reader.h) begins it for a
# field of an object that has no such field.
_UNKNOWN = "unknown field"


def _field_paths(node, where: str = "", bracketed: bool = True):
    """Every field path of a document, list entries in brackets
    (``reactions[2].multiplier``) or as dotted digits."""
    if isinstance(node, dict):
        items = ((f"{where}.{k}" if where else str(k), v) for k, v in node.items())
    elif isinstance(node, list):
        items = ((f"{where}[{i}]" if bracketed else f"{where}.{i}", v) for i, v in enumerate(node))
    else:
        return
    for path, value in items:
        yield path
        yield from _field_paths(value, path, bracketed)


def _close_paths(data, path: str) -> list[str]:
    """The document's field paths that look like ``path``, written as it is."""
    bracketed = "[" in path or not re.search(r"\.\d+(\.|$)", path)
    return difflib.get_close_matches(path, list(_field_paths(data, "", bracketed)), n=3)
