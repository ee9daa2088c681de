/*
 * Takes a factorization made by KLU into flat arrays and then repeats and applies it without KLU.
 * layout_of records the pattern and pivot order once, copy_factors fetches KLU's numbers, and
 * refactor computes new numbers for another matrix of the same pattern with the pivots kept. The
 * numbers sit in one array, divided by the layout into L, U, diagonal, off-diagonal entries and
 * row scales, which pivot_ratio and solve_in_place read. Row indices of L and U count from the
 * start of their block, those of the off-diagonal entries from the start of the matrix.
 */
#include "bed/block_factors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hcrhost::bed {

namespace {

// A column of L or U in KLU's array of a block: its row indices, padded to
// whole doubles, then its values.
struct Column {
  // Both pointers look into KLU's own storage and are valid only while the numeric object lives.
  const int* rows;
  const double* values;
  int length;
};
Column column(const void* block, int offset, int length) {
  const double* at = static_cast<const double*>(block) + offset;
  constexpr std::size_t per_double = sizeof(double) / sizeof(int);
  // The index part is rounded up to whole doubles: with 4-byte ints, 3 rows take (3 + 1) / 2 = 2
  // doubles, and the values begin there.
  return {reinterpret_cast<const int*>(at),
          at + (static_cast<std::size_t>(length) + per_double - 1) / per_double, length};
}

}  // namespace

// The arrays starts and rows must be the column pattern that KLU factored, with the entries in the
// same order, because off-diagonal entries are matched to KLU's by counting.
FactorLayout layout_of(const klu_symbolic& symbolic, const klu_numeric& numeric, const int* starts,
                       const int* rows) {
  FactorLayout f;
  f.n = numeric.n;
  const auto n = static_cast<std::size_t>(f.n);
  f.pnum.assign(numeric.Pnum, numeric.Pnum + n);
  f.q.assign(symbolic.Q, symbolic.Q + n);
  f.blocks.assign(symbolic.R, symbolic.R + symbolic.nblocks + 1);
  f.l_start.assign(1, 0);
  f.u_start.assign(1, 0);
  f.off_start.assign(1, 0);
  f.entry_start.assign(1, 0);
  for (int b = 0; b < symbolic.nblocks; ++b) {
    const int k1 = f.blocks[static_cast<std::size_t>(b)];
    const int k2 = f.blocks[static_cast<std::size_t>(b) + 1];
    for (int k = k1; k < k2; ++k) {
      // A block of one column has no L or U, only its pivot; its start entries are still pushed
      // below so that k indexes every list.
      if (k2 - k1 > 1) {
        const Column l = column(numeric.LUbx[b], numeric.Lip[k], numeric.Llen[k]);
        const Column u = column(numeric.LUbx[b], numeric.Uip[k], numeric.Ulen[k]);
        f.l_rows.insert(f.l_rows.end(), l.rows, l.rows + l.length);
        f.u_rows.insert(f.u_rows.end(), u.rows, u.rows + u.length);
      }
      f.l_start.push_back(static_cast<int>(f.l_rows.size()));
      f.u_start.push_back(static_cast<int>(f.u_rows.size()));
      f.off_rows.insert(f.off_rows.end(), numeric.Offi + numeric.Offp[k],
                        numeric.Offi + numeric.Offp[k + 1]);
      f.off_start.push_back(static_cast<int>(f.off_rows.size()));
      // The column's entries as klu_refactor takes them: those of earlier
      // blocks to the off-diagonal entries in turn, the others to the
      // block's rows by their pivot positions.
      int off = numeric.Offp[k];
      const int c = f.q[static_cast<std::size_t>(k)];
      for (int p = starts[c]; p < starts[c + 1]; ++p) {
        const int row = rows[p];
        // A negative result means the row belongs to an earlier block.
        const int local = numeric.Pinv[row] - k1;
        // Off-diagonal index i is stored as -1 - i, so 0 becomes -1 and 5 becomes -6; this keeps
        // index 0 apart from row 0 of the block, and put in refactor reverses it.
        f.entries.push_back({p, row, local < 0 ? -1 - off++ : local});
      }
      f.entry_start.push_back(static_cast<int>(f.entries.size()));
    }
  }
  return f;
}

// Fills the same array that refactor writes, so solve_in_place works after either one.
void copy_factors(const FactorLayout& f, const klu_numeric& numeric, std::vector<double>& values) {
  values.resize(f.value_count());
  double* lx = values.data() + f.l_values();
  double* ux = values.data() + f.u_values();
  for (std::size_t b = 0; b + 1 < f.blocks.size(); ++b) {
    const int k1 = f.blocks[b], k2 = f.blocks[b + 1];
    if (k2 - k1 == 1) continue;
    for (int k = k1; k < k2; ++k) {
      const Column l = column(numeric.LUbx[b], numeric.Lip[k], numeric.Llen[k]);
      const Column u = column(numeric.LUbx[b], numeric.Uip[k], numeric.Ulen[k]);
      std::memcpy(lx + f.l_start[static_cast<std::size_t>(k)], l.values,
                  static_cast<std::size_t>(l.length) * sizeof(double));
      std::memcpy(ux + f.u_start[static_cast<std::size_t>(k)], u.values,
                  static_cast<std::size_t>(u.length) * sizeof(double));
    }
  }
  const auto n = static_cast<std::size_t>(f.n);
  std::memcpy(values.data() + f.diagonal(), numeric.Udiag, n * sizeof(double));
  std::memcpy(values.data() + f.off_values(), numeric.Offx, f.off_rows.size() * sizeof(double));
  double* scale = values.data() + f.scales();
  // KLU leaves Rs null when it does not scale, and a scale of 1 then has the same effect.
  for (std::size_t k = 0; k < n; ++k) scale[k] = numeric.Rs != nullptr ? numeric.Rs[k] : 1.0;
}

// Column by column, x gathers one column of the scaled matrix, loses the contributions of earlier
// columns, and is split into U, pivot and L. It needs n entries, all zero on entry, since fill
// positions are read without being set; it is zero again on return. After false, values is
// incomplete and must not be used for a solve.
bool refactor(const FactorLayout& f, const double* a, double* values, double* x, double threshold,
              bool* threshold_met) {
  const auto n = static_cast<std::size_t>(f.n);
  double* lx = values + f.l_values();
  double* ux = values + f.u_values();
  double* diagonal = values + f.diagonal();
  double* off = values + f.off_values();
  double* scale = values + f.scales();
  // Each row's scale, its largest |entry| (1 for an empty row), by the
  // matrix's rows while the factors are formed.
  for (std::size_t i = 0; i < n; ++i) scale[i] = 0.0;
  for (const FactorLayout::Entry& e : f.entries) {
    const double v = std::abs(a[e.slot]);
    double& s = scale[e.row];
    s = s > v ? s : v;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (scale[i] == 0.0) scale[i] = 1.0;
  // Off-diagonal entries are only scaled, as elimination stays within a block.
  const auto put = [&](const FactorLayout::Entry& e, double* into) {
    const double v = a[e.slot] / scale[e.row];
    if (e.to < 0)
      off[-1 - e.to] = v;
    else
      into[e.to] = v;
  };
  bool pivots = true, met = true;
  for (std::size_t b = 0; b + 1 < f.blocks.size() && pivots; ++b) {
    const int k1 = f.blocks[b], k2 = f.blocks[b + 1];
    for (int k = k1; k < k2; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      for (int p = f.entry_start[kk]; p < f.entry_start[kk + 1]; ++p)
        put(f.entries[static_cast<std::size_t>(p)], x);
      // Column k of U from the block's earlier columns of L.
      for (int up = f.u_start[kk]; up < f.u_start[kk + 1]; ++up) {
        const int j = f.u_rows[static_cast<std::size_t>(up)];
        const double ujk = x[j];
        x[j] = 0.0;
        ux[up] = ujk;
        const auto jj = static_cast<std::size_t>(k1 + j);
        for (int p = f.l_start[jj]; p < f.l_start[jj + 1]; ++p)
          x[f.l_rows[static_cast<std::size_t>(p)]] -= lx[p] * ujk;
      }
      const double pivot = x[k - k1];
      x[k - k1] = 0.0;
      diagonal[kk] = pivot;
      // The rest of the block still runs, with divisions by zero, but no further block is started
      // and the result is discarded.
      if (pivot == 0.0) pivots = false;
      // The pivot counts too, so a threshold above 1 could not be met by a nonzero pivot.
      double largest = std::abs(pivot);
      for (int p = f.l_start[kk]; p < f.l_start[kk + 1]; ++p) {
        const auto i = static_cast<std::size_t>(f.l_rows[static_cast<std::size_t>(p)]);
        largest = std::max(largest, std::abs(x[i]));
        lx[p] = x[i] / pivot;
        x[i] = 0.0;
      }
      // With a threshold of 0.001 and a largest entry of 5, a pivot of 0.002 is too small, as
      // 0.005 is needed. The negated comparison also rejects a NaN pivot; a threshold of 0 turns
      // the test off.
      if (threshold > 0.0 && !(std::abs(pivot) >= threshold * largest)) met = false;
    }
  }
  // A caller that passes threshold_met decides about small pivots itself and gets false only for a
  // zero pivot; without it, a small pivot fails the call as well.
  if (threshold_met != nullptr)
    *threshold_met = met;
  else
    pivots = pivots && met;
  if (!pivots) {
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.0;
    return false;
  }
  // The scales by pivot position, as the solve reads them.
  for (std::size_t k = 0; k < n; ++k) x[k] = scale[f.pnum[k]];
  // The reordering goes through x because scale cannot be permuted in place by a plain copy.
  for (std::size_t k = 0; k < n; ++k) {
    scale[k] = x[k];
    x[k] = 0.0;
  }
  return true;
}

// A cheap sign of near singularity: pivots 4, -0.5 and 2 give 0.125. A zero or NaN pivot gives 0,
// and an empty matrix 1.
double pivot_ratio(const FactorLayout& f, const double* values) {
  const double* diagonal = values + f.diagonal();
  double smallest = 0.0, largest = 0.0;
  for (int k = 0; k < f.n; ++k) {
    const double u = std::abs(diagonal[k]);
    if (std::isnan(u) || u == 0.0) return 0.0;
    smallest = k == 0 ? u : std::min(smallest, u);
    largest = k == 0 ? u : std::max(largest, u);
  }
  if (f.n == 0) return 1.0;
  const double ratio = smallest / largest;
  // Infinite pivots alone would divide infinity by infinity, which counts as 0 too.
  return std::isnan(ratio) ? 0.0 : ratio;
}

// Expects x in pivot order and already divided by the row scales, and leaves the solution in the
// column order of q; neither the permutations nor the scaling happen here.
void solve_in_place(const FactorLayout& f, const double* values, double* x) {
  const double* lx = values + f.l_values();
  const double* ux = values + f.u_values();
  const double* diagonal = values + f.diagonal();
  const double* off = values + f.off_values();
  // Blocks go from last to first, since a block's unknowns enter only its own rows and those of
  // earlier blocks.
  for (std::size_t b = f.blocks.size() - 1; b-- > 0;) {
    const int k1 = f.blocks[b], k2 = f.blocks[b + 1];
    if (k2 - k1 == 1) {
      x[k1] = x[k1] / diagonal[k1];
    } else {
      double* xb = x + k1;
      // Forward through L, whose unit diagonal is not stored, hence no division.
      for (int k = k1; k < k2; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const double v = xb[k - k1];
        for (int p = f.l_start[kk]; p < f.l_start[kk + 1]; ++p)
          xb[f.l_rows[static_cast<std::size_t>(p)]] -= lx[p] * v;
      }
      // Backward through U: each unknown is finished by its pivot and then removed from the rows
      // above.
      for (int k = k2 - 1; k >= k1; --k) {
        const auto kk = static_cast<std::size_t>(k);
        const double v = xb[k - k1] / diagonal[k];
        xb[k - k1] = v;
        for (int p = f.u_start[kk]; p < f.u_start[kk + 1]; ++p)
          xb[f.u_rows[static_cast<std::size_t>(p)]] -= ux[p] * v;
      }
    }
    // The solved unknowns are moved to the right side of earlier blocks before those are solved;
    // the first block has none before it.
    if (b > 0) {
      for (int k = k1; k < k2; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const double v = x[k];
        for (int p = f.off_start[kk]; p < f.off_start[kk + 1]; ++p)
          x[f.off_rows[static_cast<std::size_t>(p)]] -= off[p] * v;
      }
    }
  }
}

}  // namespace hcrhost::bed
