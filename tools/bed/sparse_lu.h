// Sparse LU factorisations of one fixed pattern, refactorised with new
// values at every Newton iteration: the ordering and symbolic analysis are
// done once for the pattern.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "hostlib/sparse_lu.h"

namespace hcrhost::bed {

enum class LinearSolver {
  // SuiteSparse KLU: block triangular form, AMD within the blocks; after the
  // first factorisation each iteration refactorises with the same pivots,
  // and factorises afresh when the pivots have become poor.
  klu,
  klu_fresh,       // KLU with a fresh factorisation (pivoting) every iteration
  eigen_sparselu,  // Eigen's supernodal SparseLU with a COLAMD ordering
  // One forward sweep over the registry's groups (the shared rows, then
  // stage by stage), KLU's factors of each diagonal block
  // (bed/stage_sweep_lu.h); the bed's default (bed/newton.h).
  // make_sparse_lu, which knows no groups, gives the whole-matrix KLU for it.
  stage_sweep,
};

const char* linear_solver_name(LinearSolver solver);

// The pattern and the factorisation interface are the host library's
// (the reactor block's Newton uses them too).
using hcrhost::SparseLu;
using hcrhost::SparsePattern;

// A zero-free diagonal of a pattern, when its caller knows a cheap way to
// one: for each row the column it is matched to, or empty for none.
using Transversal = std::function<std::vector<int>(const SparsePattern&)>;

// KLU's own search for a zero-free diagonal (BTF's maxtrans, the first step
// of its analysis), given up after this many passes over the entries (0:
// none); empty when given up or the pattern is structurally singular.
std::vector<int> klu_transversal(const SparsePattern& pattern, double passes = 0.0);

// With a transversal, KLU keeps its own search where it finishes within its
// budget (bed/sparse_lu.cpp); elsewhere its search is handed the columns in
// the order the transversal matches them, so that its first, cheap pass
// finds the whole matching and no augmenting path is searched. Where the
// transversal is the one KLU's search would find, the analysis, and so
// every factorisation, is the same.
std::unique_ptr<SparseLu> make_sparse_lu(LinearSolver solver, Transversal transversal = {});

// The rows of a system that replace unit rows of a plain one: row rows[i]
// of the plain matrix is the unit row of column columns[i] (a row fixing an
// input to its value), and the system's own row rows[i] takes its place.
struct Border {
  std::vector<int> rows;
  std::vector<int> columns;
};

// A solver of such a system J that keeps the plain matrix A's
// factorisation, so its block triangular form. J differs from A in the k
// rows only, J = A + E (G - I_c), E the unit columns of the rows, G the
// rows' values and I_c the unit rows of the columns; with Z = A^-1 E (k
// back-solves per factorisation) the border S = G Z is k x k and
//   J x = b  <=>  y = A^-1 b,  S w = G y - b_rows,  x = y - Z w,
// one back-solve per solve (block elimination; (A^-1 E)'s rows at the
// columns are the unit matrix, which is why S is G Z). `plain` factorises A;
// `whole` makes the solver of J itself, used (analysed when first needed)
// where A is singular or the border is ill-conditioned: its smallest
// singular value, each row scaled by the size of the terms it sums, below
// kBorderFloor (bed/sparse_lu.cpp).
std::unique_ptr<SparseLu> make_bordered_lu(std::unique_ptr<SparseLu> plain,
                                           std::function<std::unique_ptr<SparseLu>()> whole,
                                           Border border);

}  // namespace hcrhost::bed
