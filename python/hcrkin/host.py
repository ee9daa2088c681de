"""The host services the package provides to its plug-ins.

A plug-in calls seven services of its host (KSV_EUCINDEX, KSV_EUCDEF,
KSV_EUCCONV, KSV_DLN, KSV_INT, KSV_CHAR, KSV_MODLINIT). The package provides
them exactly as hcrhost does, from one state per process shared by every
plug-in copy: the host's internal pressure unit (the reactor block asks for
"kg/cm2" on every call), the settings "SPAR", "MDIR" and "MDL", and the
registration of the user models.

    >>> from hcrkin import host
    >>> host.pressure_unit = "bar"
    >>> host.pressure_ratio          # bar in one kg/cm2
    0.980665

A setting made here stays until it is set again: by this object, or by a
``Case`` method, which sets what its case asks for (``host.pressure_unit``,
``settings.SPAR``, ``settings.MDIR``, ``settings.MDL``, each with its
default), since the case's numbers are in the case's units. A case that
replaces a setting made here says so with a ``HostSettingWarning``.
"""

from __future__ import annotations

import contextlib
import threading
import warnings

from . import _hcrkin


class HostSettingWarning(UserWarning):
    """A ``Case`` method replaced a host setting made through
    ``hcrkin.host`` with the one its case asks for."""


class Host:
    """The process's host state; use the module-level ``hcrkin.host``."""

    def __init__(self) -> None:
        # The settings made through this object and not replaced since by a
        # case, as (setting, value); the keys are those of
        # _hcrkin.apply_host_settings.
        self._made: dict[str, object] = {}
        self._made_lock = threading.Lock()

    def _mark(self, setting: str, value: object) -> None:
        with self._made_lock:
            self._made[setting] = value

    def _case_applied(self, source: str, applied) -> None:
        """Warns once for each setting made here that a case's settings
        (``applied``: setting, case field, value) replaced."""
        replaced = []
        with self._made_lock:
            for setting, field, value in applied:
                if setting in self._made:
                    made = self._made.pop(setting)
                    if made != value:
                        replaced.append((setting, field, made, value))
        for setting, field, made, value in replaced:
            warnings.warn(
                f"{source}: the case sets the host's {setting} to {value!r} ({field}, or its "
                f"default), replacing {made!r} set through hcrkin.host; a case's numbers are "
                f"in its own settings, so give the setting in the case (with_changes) to "
                f"solve it otherwise",
                HostSettingWarning, stacklevel=3)

    def __repr__(self) -> str:
        models = ", ".join(sorted({str(r.get("model", r)) for r in self.registrations}))
        return (f"<hcrkin.host: pressure unit {self.pressure_unit} "
                f"(U = {self.pressure_ratio:.6g} per kg/cm2), "
                f"{len(self.registrations)} user-model registrations"
                f"{' (' + models + ')' if models else ''}>")

    @property
    def pressure_units(self) -> dict[str, float]:
        """The unit table: name -> size in Pa."""
        return dict(_hcrkin.pressure_units())

    @property
    def pressure_unit(self) -> str:
        """The host's internal pressure unit, the unit of the pressure
        variable in x (default "kPa")."""
        return _hcrkin.pressure_unit()

    @pressure_unit.setter
    def pressure_unit(self, name: str) -> None:
        _hcrkin.set_pressure_unit(name)
        self._mark("pressure_unit", _hcrkin.pressure_unit())

    @property
    def pressure_ratio(self) -> float:
        """U: internal pressure units in one kg/cm2, as the block forms it."""
        return _hcrkin.pressure_ratio()

    def set_setting(self, key: str, value: int | str) -> None:
        """An integer setting for KSV_INT ("SPAR") or a text setting for
        KSV_CHAR ("MDIR"); an empty text removes it."""
        if isinstance(value, bool) or not isinstance(value, (int, str)):
            raise ValueError(f"value: expected an integer or a text, got {type(value).__name__}")
        if isinstance(value, int):
            _hcrkin.set_int_setting(key, value)
        else:
            _hcrkin.set_char_setting(key, value)
        self._mark(key, value)

    def int_setting(self, key: str) -> int:
        """The integer KSV_INT answers for ``key`` ("SPAR": 0 or 1)."""
        return _hcrkin.int_setting(key)

    def text_setting(self, key: str) -> str:
        """The text KSV_CHAR answers for ``key`` ("MDIR", the user models'
        directory; "" when not set)."""
        return _hcrkin.char_setting(key)

    def set_model_name(self, model: str, name: str) -> None:
        """The "MDL" text answered while ``model`` (DEACTC or HCRLTEND) is
        called; by default the model's export name."""
        _hcrkin.set_model_name(model, name)
        self._mark(f"MDL {model}", name)

    @property
    def registrations(self) -> list[dict]:
        """The user models the registration service knows, one per model and
        plug-in copy."""
        return _hcrkin.registrations()

    @property
    def events(self) -> list[str]:
        """Registrations, repeated initialisations and refusals, worded as
        hcrhost reports them."""
        return _hcrkin.events()

    @contextlib.contextmanager
    def recording(self):
        """Records every service call made inside the ``with`` block:

        >>> with host.recording() as calls:
        ...     plugin.block("R", x, record)
        >>> [c["service"] for c in calls][:2]
        ['KSV_EUCINDEX', 'KSV_EUCDEF']
        """
        calls: list[dict] = []
        was = _hcrkin.recording()
        _hcrkin.clear_log()
        _hcrkin.set_recording(True)
        try:
            yield calls
        finally:
            calls.extend(_hcrkin.log())
            _hcrkin.set_recording(was)
            _hcrkin.clear_log()

    @property
    def services_library(self) -> str:
        """The library that provides the seven services to the plug-ins."""
        return _hcrkin.services_library()


host = Host()
