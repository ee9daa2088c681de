// Sparse LU factorisations of one fixed pattern, refactorised with new
// values at every Newton iteration: the ordering and symbolic analysis are
// done once for the pattern. The interface a Newton solve is given its
// linear solver by (hostlib/newton.h); the host library implements it with
// Eigen's SparseLU, the bed engine with KLU as well (bed/sparse_lu.h).
#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>
#include <vector>

namespace hcrhost {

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

// Eigen's supernodal SparseLU with a COLAMD ordering.
std::unique_ptr<SparseLu> make_eigen_sparse_lu();

// A pattern given as a list of entries (row, column), 0-based, repeated
// positions adding up, as a callback's structure listing gives it: the
// compressed columns and the slot of each entry.
struct EntryPattern {
  SparsePattern pattern;
  std::vector<int> slot;  // per entry
  EntryPattern(Eigen::Index size, const std::vector<Eigen::Index>& rows,
               const std::vector<Eigen::Index>& cols);
  // Slot values from entry values: an entry alone in its slot is copied,
  // repeated entries are added in the order of the list.
  void gather(const std::vector<double>& entries, std::vector<double>& values) const;

 private:
  std::vector<char> first_;  // per entry: the first of its slot
};

}  // namespace hcrhost
