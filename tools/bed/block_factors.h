// KLU's LU factors of one square sparse matrix in a compact form, for the
// stage sweep (bed/stage_sweep_lu.h), which keeps one such factorisation per
// stage of a bed: a thousand stages of about 130 unknowns each.
//
// KLU keeps every factorisation in its own set of arrays, the row indices
// of L and U interleaved with their values. Across the stages of a bed the
// diagonal blocks have one pattern and, as a rule, the same pivots; their
// indices are then the same. Here the indices (the pivots, the columns of L
// and U, the off-diagonal entries of the block-triangular form and where
// each entry of the matrix goes) are one FactorLayout shared by every
// factorisation with that pattern and those pivots, and each factorisation
// keeps only its values, in one array. A Newton iteration's refactorisation
// and solves then read half the memory they read from KLU's own objects,
// and at a thousand stages that memory, not the arithmetic, is what the
// LU's time is made of.
//
// The arithmetic is KLU's, operation for operation: a refactorisation with
// the layout's pivots gives klu_refactor's factors, a solve klu_solve's
// solution, bit for bit (tests/bed/stage_sweep_test.cpp compares them). A
// fresh factorisation (pivots chosen anew) is KLU's own klu_factor; its
// factors are then copied into this form.
#pragma once

#include <klu.h>

#include <memory>
#include <vector>

namespace hcrhost::bed {

struct FactorLayout {
  int n = 0;
  std::vector<int> pnum;    // the matrix's row at each pivot position
  std::vector<int> q;       // the matrix's column at each position
  std::vector<int> blocks;  // diagonal block b: positions blocks[b] to blocks[b + 1] - 1
  // Column k of L (below the unit diagonal) and of U (above its diagonal):
  // rows local to k's block, in KLU's order.
  std::vector<int> l_start, l_rows, u_start, u_rows;
  // Column k's entries above k's block, at positions of earlier blocks.
  std::vector<int> off_start, off_rows;
  // For each position k, the entries of the matrix's column q[k] in the
  // order of its compressed columns: the entry's slot among the matrix's
  // values, its row, and where it goes: its row within k's block, or for
  // an entry above the block, -1 - its off-diagonal index.
  struct Entry {
    int slot, row, to;
    bool operator==(const Entry&) const = default;
  };
  std::vector<int> entry_start;
  std::vector<Entry> entries;

  // Offsets of the parts of a factorisation's values.
  std::size_t l_values() const { return 0; }
  std::size_t u_values() const { return l_rows.size(); }
  std::size_t diagonal() const { return u_values() + u_rows.size(); }
  std::size_t off_values() const { return diagonal() + static_cast<std::size_t>(n); }
  std::size_t scales() const { return off_values() + off_rows.size(); }
  std::size_t value_count() const { return scales() + static_cast<std::size_t>(n); }
  // KLU's count of the factors' entries, both diagonals included.
  long factor_entries() const { return static_cast<long>(l_rows.size() + u_rows.size()) + 2L * n; }

  bool operator==(const FactorLayout&) const = default;
};

// The layout of a fresh factorisation by KLU of the matrix in compressed
// columns (starts, rows), and its values.
FactorLayout layout_of(const klu_symbolic& symbolic, const klu_numeric& numeric, const int* starts,
                       const int* rows);
void copy_factors(const FactorLayout& layout, const klu_numeric& numeric,
                  std::vector<double>& values);

// klu_refactor with the layout's pivots on the matrix's values `a` (with
// KLU's default row scaling, each row by its largest |entry|): false when a
// pivot comes out zero. `work` holds n doubles, zero on entry, and is left
// zero. With a threshold, also false unless every pivot is at least that
// fraction of the largest |entry| of its column below the factored part
// (KLU's test of a pivot, klu_common's tol): the pivots of one matrix
// taken for another only where partial pivoting would accept them. Given
// `threshold_met`, the threshold's verdict is written there instead, and
// false means a zero pivot only: one pass for a caller that weighs both.
bool refactor(const FactorLayout& layout, const double* a, double* values, double* work,
              double threshold = 0.0, bool* threshold_met = nullptr);

// klu_rcond's estimate: the smallest |pivot| over the largest, 0 for a
// zero or NaN pivot.
double pivot_ratio(const FactorLayout& layout, const double* values);

// klu_solve's steps after the right-hand side is taken into position order
// and scale (x[k] = b[pnum[k]] / scale[k], scale = values + scales()): the
// diagonal blocks from the last, then the entries above them; the solution
// in position order (the matrix's column q[k] at k).
void solve_in_place(const FactorLayout& layout, const double* values, double* x);

}  // namespace hcrhost::bed
