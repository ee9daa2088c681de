"""The callbacks on numpy arrays: the request protocol as the ABI header
states it, 0-based rows and columns, the Jacobians against central
differences of the residuals, and the user models' requests."""

import numpy as np
import pytest
import scipy.sparse

import hcrkin

PAD = 5  # variables of "other units" on either side of the block's


@pytest.fixture(scope="module")
def plugin():
    return hcrkin.Plugin()


@pytest.fixture(scope="module")
def solved(example):
    return example.solve_block()


def padded(problem, v):
    """x of the block at v with unrelated variables around it, and the
    record shifted to match; entries the block does not read stay -1."""
    rng = np.random.default_rng(7)
    x = np.concatenate([rng.uniform(-3, 3, PAD), problem.at(v), rng.uniform(-3, 3, PAD)])
    record = np.where(problem.record >= 0, problem.record + PAD, -1)
    return x, record


def central_differences(f, x, columns, rows):
    """d f(x)[rows[m]] / d x[columns[m]] for every entry m."""
    out = np.empty(len(columns))
    for m, (i, c) in enumerate(zip(rows, columns)):
        h = 1e-6 * max(abs(x[c]), 1.0)
        up, down = x.copy(), x.copy()
        up[c] += h
        down[c] -= h
        out[m] = (f(up)[i] - f(down)[i]) / (up[c] - down[c])
    return out


def test_block_requests(plugin, solved):
    problem = solved.problem
    x, record = padded(problem, solved.v)
    n = problem.n
    first_v = record[6]

    f = plugin.block("R", x, record, n)
    assert f.shape == (hcrkin.BLOCK_EQUATIONS,) and f.dtype == np.float64

    # 'I' writes the 25 block variables into x and nothing else.
    before = x.copy()
    assert plugin.block("I", x, record, n) is x
    changed = np.nonzero(x != before)[0]
    assert set(changed) <= set(range(first_v, first_v + hcrkin.BLOCK_EQUATIONS))

    # 'S': rows ascending from 0, the first entry V(1) of row 0 and, for
    # E = n - 97 extra components, 453 + 4E entries.
    s = plugin.block("S", x, record, n)
    extras = n - hcrkin.SLATE_SIZE
    assert len(s.rows) == 453 + 4 * extras
    assert s.rows[0] == 0 and s.cols[0] == first_v
    assert np.all(np.diff(s.rows) >= 0) and s.rows[-1] == hcrkin.BLOCK_EQUATIONS - 1
    assert set(s.cols) <= set(range(PAD, len(x) - PAD))

    # 'J': the same listing, values in its order, one column per entry of x.
    j = plugin.block("J", x, record, n)
    assert isinstance(j, scipy.sparse.coo_matrix)
    assert j.shape == (hcrkin.BLOCK_EQUATIONS, len(x))
    assert np.array_equal(j.row, s.rows) and np.array_equal(j.col, s.cols)
    fd = central_differences(lambda y: plugin.block("R", y, record, n), x, j.col, j.row)
    assert np.allclose(j.data, fd, rtol=1e-6, atol=1e-8 * np.max(np.abs(j.data)))


@pytest.mark.parametrize(
    "reaction, reactant, exponent_component, product, reverse, reverse_residual, listing",
    [
        # forward: k, A, p, C(a1), C(a2), as offsets from R(7), R(5), R(8), R(3), R(3)
        (5, 57, 4, None, False, False, [(6, 1), (4, 0), (7, 16), (2, 56), (2, 3)]),
        (6, 57, 4, None, False, False, [(6, 1), (4, 0), (7, 16), (2, 56), (2, 3)]),
        (13, 97, 4, None, False, False, [(6, 3), (4, 0), (7, 23), (2, 96), (2, 3)]),
        # a1 = a2: two entries at one position, listed apart
        (7, 4, 4, None, False, False, [(6, 1), (4, 0), (7, 17), (2, 3), (2, 3)]),
        # reversible form in the listing, forward rate in the residual
        (3, 48, 4, 45, True, False, [(6, 0), (4, 0), (7, 14), (2, 47), (2, 3), (2, 44), (5, 0)]),
        (1, 70, 4, 71, True, True, [(6, 0), (4, 0), (7, 12), (2, 69), (2, 3), (2, 70), (5, 0)]),
    ],
)
def test_rate_requests(
    plugin, solved, reaction, reactant, exponent_component, product, reverse, reverse_residual,
    listing
):
    problem = solved.problem
    x, record = padded(problem, solved.v)
    record[4], record[5] = PAD + 1, PAD + 2  # A and K: two of the flows will do
    args = (reaction, reactant, exponent_component, product, 1.3, reverse, reverse_residual)

    s = plugin.rate("S", x, record, *args)
    assert list(s.cols) == [record[entry] + offset for entry, offset in listing]
    assert not s.rows.any()
    j = plugin.rate("J", x, record, *args)
    assert j.shape == (1, len(x)) and j.nnz == len(listing)
    assert np.array_equal(j.col, s.cols)
    fd = central_differences(
        lambda y: plugin.rate("R", y, record, *args), x, j.col, np.zeros(j.nnz, int)
    )
    if reverse and not reverse_residual:
        # 'J' differentiates the reversible form, 'R' evaluates the forward one.
        assert not np.allclose(j.data, fd, rtol=1e-6)
    else:
        # Entries at one position add up to the derivative by that variable.
        assert np.allclose(_merged(j.col, j.data), fd, rtol=1e-6)
    assert plugin.rate("I", x, record, *args) is x


def _merged(cols, values):
    """Values of entries at one position added up, per entry."""
    total = {}
    for c, v in zip(cols, values):
        total[c] = total.get(c, 0.0) + v
    return np.array([total[c] for c in cols])


@pytest.mark.parametrize(
    "callback, record_entries, residual, initialised, listing, values",
    [
        # X(R(9)) = X(R(3))
        ("equality", {3: 2, 9: 6}, lambda x: x[6] - x[2], (6, lambda x: x[2]), [6, 2],
         lambda x: [1.0, -1.0]),
        # X(R(11)) * X(R(12)) = X(R(3))
        ("product", {3: 1, 11: 4, 12: 7}, lambda x: x[4] * x[7] - x[1],
         (4, lambda x: x[1] / x[7]), [4, 7, 1], lambda x: [x[7], x[4], -1.0]),
    ],
)
def test_relations(plugin, callback, record_entries, residual, initialised, listing, values):
    call = getattr(plugin, callback)
    x = np.array([0.5, 3.0, -2.0, 7.0, 1.25, 9.0, 4.0, -0.75])
    record = np.full(max(record_entries), -1, dtype=np.int64)
    for k, position in record_entries.items():
        record[k - 1] = position

    assert call("R", x, record).tolist() == [residual(x)]
    s = call("S", x, record)
    assert s.rows.tolist() == [0] * len(listing) and s.cols.tolist() == listing
    j = call("J", x, record)
    assert j.col.tolist() == listing and j.data.tolist() == values(x)

    position, value = initialised
    want = x.copy()
    want[position] = value(x)
    call("I", x, record)
    assert x.tolist() == want.tolist()
    assert call("R", x, record)[0] == pytest.approx(0.0, abs=1e-15)


def test_user_model_requests(example):
    plugin = hcrkin.Plugin()
    example.apply_host_settings()
    # A name request and an initialise request write no residual.
    for iflag in (5, 1):
        answer = plugin.deactc(iflag)
        assert answer.iflag == iflag
        assert np.isnan(answer.fm).all() and answer.fm.shape == (hcrkin.DEACTC_RESIDUALS,)
    xm = np.linspace(1.0, 2.0, hcrkin.DEACTC_INPUTS)
    answer = plugin.deactc(2, xm)
    assert answer.iflag == 2 and np.isfinite(answer.fm).all()
    assert plugin.hcrltend(5).fm.shape == (hcrkin.HCRLTEND_RESIDUALS,)
