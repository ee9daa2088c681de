// Sparse LU factorisations of one fixed pattern, refactorised with new
// values at every Newton iteration: the ordering and symbolic analysis are
// done once for the pattern.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace hcrhost::bed {

enum class LinearSolver {
  // SuiteSparse KLU: block triangular form, AMD within the blocks; after the
  // first factorisation each iteration refactorises with the same pivots,
  // and factorises afresh when the pivots have become poor.
  klu,
  klu_fresh,       // KLU with a fresh factorisation (pivoting) every iteration
  eigen_sparselu,  // Eigen's supernodal SparseLU with a COLAMD ordering
};

const char* linear_solver_name(LinearSolver solver);

// A square matrix in compressed columns, 0-based: column c holds the rows
// rows[starts[c] .. starts[c+1]-1], ascending, and the values in the same
// places of the value array handed to factor().
struct SparsePattern {
  int size = 0;
  std::vector<int> starts;
  std::vector<int> rows;
  int nonzeros() const { return starts.empty() ? 0 : starts.back(); }
};

class SparseLu {
 public:
  virtual ~SparseLu() = default;
  // The symbolic analysis of the pattern, once. False with error() set when
  // the pattern is structurally singular.
  virtual bool analyse(const SparsePattern& pattern) = 0;
  // A numeric factorisation of the pattern's values. False with error() set
  // when the matrix is singular to working precision.
  virtual bool factor(const double* values) = 0;
  // Overwrites b with the solution of A x = b for the last factorisation.
  virtual bool solve(double* b) = 0;
  virtual const std::string& error() const = 0;
  // Statistics of the last factorisation, for the reports.
  virtual long factor_nonzeros() const = 0;  // entries of L and U
  virtual int diagonal_blocks() const = 0;   // 1 for a solver without a block form
  virtual int full_factorisations() const = 0;
  virtual int refactorisations() const = 0;
};

std::unique_ptr<SparseLu> make_sparse_lu(LinearSolver solver);

}  // namespace hcrhost::bed
