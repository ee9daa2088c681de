/*
 * Solves sparse linear systems with Eigen's SparseLU, and turns a list of matrix entries into the
 * compressed columns that solver takes. EntryPattern is built once from the positions, and its
 * gather() then turns each new set of entry values into the value array. EigenLu takes the pattern
 * in analyse(), the gathered values in factor() and the right-hand side in solve(), and needs them
 * in that order. The factors stay in the object, so several solves can follow one factorisation.
 */
#include "hostlib/sparse_lu.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <algorithm>
#include <numeric>

namespace hcrhost {

namespace {

class EigenLu final : public SparseLu {
 public:
  using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

  bool analyse(const SparsePattern& p) override {
    matrix_.resize(p.size, p.size);
    matrix_.resizeNonZeros(p.nonzeros());
    // The arrays go straight into Eigen's compressed storage, so `starts` must hold size + 1
    // offsets and the rows must ascend within each column.
    std::copy(p.starts.begin(), p.starts.end(), matrix_.outerIndexPtr());
    std::copy(p.rows.begin(), p.rows.end(), matrix_.innerIndexPtr());
    // Resizing leaves the values unset. Ones fill them, since the analysis looks at positions
    // only.
    std::fill(matrix_.valuePtr(), matrix_.valuePtr() + p.nonzeros(), 1.0);
    // Eigen's analysis has no outcome of its own (info() is defined only
    // once a factorisation ran): a pattern it cannot use shows at factor().
    lu_.analyzePattern(matrix_);
    return true;
  }
  bool factor(const double* values) override {
    // Reads as many values as the pattern has positions, in the order of its `rows`. The caller's
    // array is copied and not needed afterwards.
    std::copy(values, values + matrix_.nonZeros(), matrix_.valuePtr());
    lu_.factorize(matrix_);
    // Counted before the outcome is known, so failed factorisations are included.
    ++full_;
    if (lu_.info() != Eigen::Success)
      return fail("the Jacobian is singular: " + lu_.lastErrorMessage());
    return true;
  }
  bool solve(double* b) override {
    Eigen::Map<Eigen::VectorXd> v(b, matrix_.rows());
    // `v` is a view of the caller's array and serves as both right-hand side and result, so eval()
    // forms the solution in a temporary first.
    v = lu_.solve(v).eval();
    if (lu_.info() != Eigen::Success) return fail("SparseLU's solve failed");
    return true;
  }
  // Meaningful only after a call that returned false: a later success does not clear the text.
  const std::string& error() const override { return error_; }
  long factor_nonzeros() const override { return static_cast<long>(lu_.nnzL() + lu_.nnzU()); }
  int diagonal_blocks() const override { return 1; }
  int full_factorisations() const override { return full_; }
  int refactorisations() const override { return 0; }

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }
  Matrix matrix_;
  Eigen::SparseLU<Matrix, Eigen::COLAMDOrdering<int>> lu_;
  int full_ = 0;
  std::string error_;
};

}  // namespace

std::unique_ptr<SparseLu> make_eigen_sparse_lu() { return std::make_unique<EigenLu>(); }

// Example with size 2 and entries (1,0), (0,0), (1,0): rows become {0, 1}, starts {0, 2, 2}, slot
// {1, 0, 1} and first_ {1, 1, 0}. `rows` and `cols` must have equal length and hold indices from 0
// to size - 1.
EntryPattern::EntryPattern(Eigen::Index size, const std::vector<Eigen::Index>& rows,
                           const std::vector<Eigen::Index>& cols) {
  // Entries ordered by column, then row (stable: repeats keep their order).
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return cols[a] != cols[b] ? cols[a] < cols[b] : rows[a] < rows[b];
  });
  pattern.size = static_cast<int>(size);
  pattern.starts.assign(static_cast<std::size_t>(size) + 1, 0);
  slot.assign(rows.size(), -1);
  first_.assign(rows.size(), 0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t m = order[k];
    // Sorting has put equal positions side by side, so a look at the previous entry is enough.
    const bool repeat = k > 0 && rows[order[k - 1]] == rows[m] && cols[order[k - 1]] == cols[m];
    if (!repeat) {
      pattern.rows.push_back(static_cast<int>(rows[m]));
      // Counted one place further on, so that the running sum below turns the counts into the
      // offset at which each column starts.
      ++pattern.starts[static_cast<std::size_t>(cols[m]) + 1];
    }
    slot[m] = static_cast<int>(pattern.rows.size()) - 1;
  }
  for (std::size_t c = 0; c < static_cast<std::size_t>(size); ++c)
    pattern.starts[c + 1] += pattern.starts[c];
  std::vector<char> seen(pattern.rows.size(), 0);
  // Goes through the list in its given order, not the sorted one, because gather() meets the
  // entries in that order.
  for (std::size_t m = 0; m < rows.size(); ++m) {
    auto& s = seen[static_cast<std::size_t>(slot[m])];
    first_[m] = s == 0 ? 1 : 0;
    s = 1;
  }
}

void EntryPattern::gather(const std::vector<double>& entries, std::vector<double>& values) const {
  values.resize(static_cast<std::size_t>(pattern.nonzeros()));
  for (std::size_t m = 0; m < entries.size(); ++m) {
    double& to = values[static_cast<std::size_t>(slot[m])];
    // The first entry of a slot overwrites, so `values` need not be cleared between calls. Entries
    // 2, 3, 5 in the constructor's example give {3, 7}.
    to = first_[m] ? entries[m] : to + entries[m];
  }
}

}  // namespace hcrhost
