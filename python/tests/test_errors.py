"""Wrong arguments and wrong libraries: each a Python exception with a clear
message naming what is wrong, raised before the plug-in is called; never a
crash. Every case runs in this one process, so a single crash fails the
whole file."""

import os

import numpy as np
import pytest

import hcrkin


@pytest.fixture(scope="module")
def plugin():
    return hcrkin.Plugin()


@pytest.fixture(scope="module")
def block(example):
    problem = example.block_problem()
    return problem.at(problem.initial_point()), problem.record, problem.n


def rate_call(p, x, record, **changes):
    args = dict(reaction=1, reactant=70, exponent_component=4, product=71, q=1.4, reverse=True,
                reverse_residual=True)
    args.update(changes)
    rec = record.copy()
    rec[4], rec[5] = 1, 2  # A and K somewhere in x
    return p.rate("J", x, rec, **args)


def big_endian(x):
    return x.astype(x.dtype.newbyteorder(">"))


def read_only(x):
    y = x.copy()
    y.flags.writeable = False
    return y


def misaligned(x):
    raw = np.zeros(x.nbytes + 1, dtype=np.uint8)
    y = np.frombuffer(raw.data, dtype=np.float64, count=len(x), offset=1)
    return y


BAD_CALLS = [
    # (what is wrong, the call, words the message must contain)
    ("x a list", lambda p, x, r, n: p.block("R", list(x), r, n), "x: expected a numpy array"),
    ("x float32", lambda p, x, r, n: p.block("R", x.astype(np.float32), r, n),
     "x: expected dtype float64, got float32"),
    ("x int64", lambda p, x, r, n: p.block("R", x.astype(np.int64), r, n), "x: expected dtype"),
    ("x big-endian", lambda p, x, r, n: p.block("R", big_endian(x), r, n), "x: expected dtype"),
    ("x 2-D", lambda p, x, r, n: p.block("R", np.stack([x, x]), r, n), "x: expected a one-dim"),
    ("x strided", lambda p, x, r, n: p.block("R", np.repeat(x, 2)[::2], r, n),
     "x: expected a C-contiguous array"),
    ("x misaligned", lambda p, x, r, n: p.block("R", misaligned(x), r, n),
     "x: expected an aligned"),
    ("x read-only for 'I'", lambda p, x, r, n: p.block("I", read_only(x), r, n),
     "x: the array is read-only"),
    ("x too short", lambda p, x, r, n: p.block("R", x[:100], r, n),
     "x: has 100 entries, and record[6] = 100"),
    ("x empty", lambda p, x, r, n: p.block("S", x[:0], r, n), "x: has 0 entries"),
    ("record float64", lambda p, x, r, n: p.block("R", x, r.astype(np.float64), n),
     "record: expected dtype int64"),
    ("record int32", lambda p, x, r, n: p.block("R", x, r.astype(np.int32), n),
     "record: expected dtype int64"),
    ("record too short", lambda p, x, r, n: p.block("R", x, r[:6], n),
     "record: expected at least 8 entries"),
    ("record negative", lambda p, x, r, n: p.block("R", x, np.where(np.arange(8) == 1, -3, r), n),
     "record: record[1] = -3"),
    ("record huge", lambda p, x, r, n: p.block("R", x, np.where(np.arange(8) == 6, 2**62, r), n),
     "entries, and record[6] = 4611686018427387904 (R(7) of QW_HCR_UKINGEQN) puts V(1..25)"),
    ("record at the end", lambda p, x, r, n: p.block("R", x, np.where(np.arange(8) == 7,
                                                                        len(x) - 3, r), n),
     "P(1..38)"),
    ("n below the slate", lambda p, x, r, n: p.block("R", x, r, 96), "n: expected a component"),
    ("n huge", lambda p, x, r, n: p.block("J", x, r, 2**40), "C(1..1099511627776)"),
    ("request lower case", lambda p, x, r, n: p.block("r", x, r, n), "request: expected one of"),
    ("request two letters", lambda p, x, r, n: p.block("RJ", x, r, n), "request:"),
    ("reaction 14", lambda p, x, r, n: rate_call(p, x, r, reaction=14),
     "reaction: expected a reaction number from 1 to 13"),
    ("reaction 0", lambda p, x, r, n: rate_call(p, x, r, reaction=0), "reaction:"),
    ("reactant 0", lambda p, x, r, n: rate_call(p, x, r, reactant=0), "reactant: expected"),
    ("reactant far", lambda p, x, r, n: rate_call(p, x, r, reactant=10**6), "C(1000000)"),
    ("product missing", lambda p, x, r, n: rate_call(p, x, r, product=None),
     "product: reaction 1 with its reverse term"),
    ("product far", lambda p, x, r, n: rate_call(p, x, r, product=2**62), "outside x"),
    ("equality record short", lambda p, x, r, n: p.equality("R", x, r), "at least 9 entries"),
    ("product record short", lambda p, x, r, n: p.product("R", x, np.zeros(11, np.int64)),
     "at least 12 entries"),
    ("product outside", lambda p, x, r, n: p.product("J", x, np.full(12, len(x), np.int64)),
     "outside x"),
    ("xm short", lambda p, x, r, n: p.deactc(2, np.zeros(44)), "xm: expected 45 entries"),
    ("xm of the other model", lambda p, x, r, n: p.deactc(2, np.zeros(206)),
     "xm: expected 45 entries"),
    ("xm float32", lambda p, x, r, n: p.hcrltend(2, np.zeros(206, np.float32)),
     "xm: expected dtype float64"),
]


@pytest.mark.parametrize("what, call, words", BAD_CALLS, ids=[c[0] for c in BAD_CALLS])
def test_bad_arguments_raise_value_error(plugin, block, what, call, words):
    x, record, n = block
    before = x.copy()
    with pytest.raises(ValueError) as e:
        call(plugin, x, record, n)
    assert words in str(e.value), str(e.value)
    assert np.array_equal(x, before)


def test_arrays_that_are_fine(plugin, block):
    x, record, n = block
    # A contiguous slice of a larger array, and a record longer than needed.
    wide = np.concatenate([[1.0, 2.0], x])
    assert np.array_equal(plugin.block("R", wide[2:], record, n), plugin.block("R", x, record, n))
    longer = np.concatenate([record, [-1, -1]])
    cols = plugin.block("S", x, record, n).cols
    assert np.array_equal(plugin.block("S", x, longer, n).cols, cols)


def test_not_a_plugin(tmp_path):
    text = tmp_path / "notes.txt"
    text.write_text("not a library\n")
    cases = [
        (tmp_path / "missing.so", "no such file"),
        (tmp_path, "not a regular file"),
        (text, "as a plug-in"),
    ]
    for path, words in cases:
        with pytest.raises(hcrkin.PluginError) as e:
            hcrkin.Plugin(path)
        message = str(e.value)
        assert words in message and str(path) in message, message
        # The private copy's name never shows: the message is about the given file.
        assert "hcrkin-plugin-" not in message
    assert issubclass(hcrkin.PluginError, OSError)


def test_a_bare_name_is_a_file_of_the_current_directory(tmp_path, monkeypatch):
    # libm.so.6 is on the library search path, but not in this directory:
    # neither way of loading may find it there.
    monkeypatch.chdir(tmp_path)
    for copy in (True, False):
        with pytest.raises(hcrkin.PluginError) as e:
            hcrkin.Plugin("libm.so.6", copy=copy)
        message = str(e.value)
        assert "lacks the export" not in message, message
        assert "libm.so.6" in message and ("no such file" in message.lower()), message


def test_a_library_without_the_exports():
    # A shared library that is no plug-in at all: the package's own services.
    with pytest.raises(hcrkin.PluginError) as e:
        hcrkin.Plugin(hcrkin.host.services_library)
    assert "lacks the exports QW_HCR_UKINCEQN, QW_HCR_UKINREQN" in str(e.value)


def test_a_plugin_that_lacks_one_export():
    partial = os.environ.get("HCRKIN_PARTIAL_PLUGIN")
    if partial is None:
        pytest.skip("HCRKIN_PARTIAL_PLUGIN is set by ctest")
    with pytest.raises(hcrkin.PluginError) as e:
        hcrkin.Plugin(partial)
    assert str(e.value).endswith("lacks the export HCRLTEND")


def test_a_plugin_that_breaks_the_protocol(block):
    path = os.environ.get("HCRKIN_MISBEHAVING_PLUGIN")
    if path is None:
        pytest.skip("HCRKIN_MISBEHAVING_PLUGIN is set by ctest")
    liar = hcrkin.Plugin(path)
    x, record, n = block
    wide = np.zeros(12, dtype=np.int64)
    cases = [
        (lambda: liar.block("S", x, record, n), "QW_HCR_UKINGEQN broke the call protocol: 'S' "
                                                "reported NZ = 1099511627776, outside 0 to 461"),
        (lambda: rate_call(liar, x, record), "'S' entry 1 has column 0, outside X(1..175)"),
        (lambda: liar.equality("J", x, wide[:9]), "'S' entry 2 has row 2, outside 1 to 1"),
        (lambda: liar.product("J", x, wide), "'J' reported NZ = 2 after 'S' reported 3"),
    ]
    for call, words in cases:
        with pytest.raises(hcrkin.ProtocolError) as e:
            call()
        assert words in str(e.value), str(e.value)
    # What the liar answers within the protocol still comes through.
    assert liar.block("R", x, record, n).tolist() == [0.0] * hcrkin.BLOCK_EQUATIONS
