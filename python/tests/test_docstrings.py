"""Every public name of the package says what it is: the classes and
functions of ``hcrkin.__all__``, and their public methods and properties."""

import inspect

import hcrkin


def public_members(obj):
    for name, member in vars(obj).items():
        if name.startswith("_"):
            continue
        if isinstance(member, (property, staticmethod, classmethod)) or inspect.isfunction(member):
            yield name, member


def undocumented():
    out = []
    for name in hcrkin.__all__:
        obj = getattr(hcrkin, name)
        if type(obj).__module__.startswith("hcrkin."):
            obj = type(obj)  # hcrkin.host, the one Host
        if not (inspect.isclass(obj) or callable(obj)):
            continue  # the counts, plain integers
        if not (obj.__doc__ or "").strip():  # its own, not one inherited
            out.append(name)
        if inspect.isclass(obj):
            for m, member in public_members(obj):
                doc = (member.fget if isinstance(member, property) else member).__doc__
                if not (doc or "").strip():
                    out.append(f"{name}.{m}")
    return out


def test_every_public_name_has_a_docstring():
    assert undocumented() == []


def test_the_protocol_errors_say_what_they_mean():
    assert "cannot be loaded" in hcrkin.PluginError.__doc__
    assert "protocol" in hcrkin.ProtocolError.__doc__


def test_the_package_is_typed():
    import pathlib

    assert (pathlib.Path(hcrkin.__file__).parent / "py.typed").is_file()
