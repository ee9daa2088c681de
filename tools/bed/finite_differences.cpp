/*
 * Splits the columns of a sparse pattern into groups that share no row, then estimates a Jacobian
 * with one residual call per group. The constructor groups the columns once and evaluate reuses
 * the result, so the system's pattern must not change in between.
 */
#include "bed/finite_differences.h"

#include <algorithm>
#include <cmath>

#include "bed/system.h"

namespace hcrhost::bed {

// Each column takes the lowest group not used by an earlier column it shares a row with. Columns
// with rows {0}, {0, 1} and {1} get groups 0, 1 and 0.
ColumnGroups group_columns(const SparsePattern& p) {
  const auto n = static_cast<std::size_t>(p.size);
  // The columns of each row.
  std::vector<int> row_starts(n + 1, 0), row_cols(p.rows.size());
  for (int r : p.rows) ++row_starts[static_cast<std::size_t>(r) + 1];
  for (std::size_t r = 0; r < n; ++r) row_starts[r + 1] += row_starts[r];
  std::vector<int> fill(row_starts.begin(), row_starts.end() - 1);
  for (std::size_t c = 0; c < n; ++c) {
    for (int k = p.starts[c]; k < p.starts[c + 1]; ++k)
      row_cols[static_cast<std::size_t>(
          fill[static_cast<std::size_t>(p.rows[static_cast<std::size_t>(k)])]++)] =
          static_cast<int>(c);
  }
  ColumnGroups out;
  out.group.assign(n, -1);
  // Marking with the column number saves clearing between columns; the initial n matches no
  // column.
  std::vector<std::size_t> used_by(n + 1, n);  // colour -> last column that saw it taken
  for (std::size_t c = 0; c < n; ++c) {
    for (int k = p.starts[c]; k < p.starts[c + 1]; ++k) {
      const auto r = static_cast<std::size_t>(p.rows[static_cast<std::size_t>(k)]);
      for (int m = row_starts[r]; m < row_starts[r + 1]; ++m) {
        const int g = out.group[static_cast<std::size_t>(row_cols[static_cast<std::size_t>(m)])];
        if (g >= 0) used_by[static_cast<std::size_t>(g)] = c;
      }
    }
    int g = 0;
    while (used_by[static_cast<std::size_t>(g)] == c) ++g;
    out.group[c] = g;
    out.count = std::max(out.count, g + 1);
  }
  return out;
}

FiniteDifferenceJacobian::FiniteDifferenceJacobian(BedSystem& system, Eigen::VectorXd typical)
    : system_(system), typical_(std::move(typical)), groups_(group_columns(system.pattern())) {
  members_.resize(static_cast<std::size_t>(groups_.count));
  for (std::size_t c = 0; c < groups_.group.size(); ++c)
    members_[static_cast<std::size_t>(groups_.group[c])].push_back(static_cast<int>(c));
}

void FiniteDifferenceJacobian::evaluate(const Eigen::VectorXd& u, const Eigen::VectorXd& f,
                                        std::vector<double>& values) {
  const SparsePattern& p = system_.pattern();
  values.assign(static_cast<std::size_t>(p.nonzeros()), 0.0);
  perturbed_ = u;
  for (const auto& columns : members_) {
    // The typical size keeps the step nonzero at u = 0: a typical value of 100 gives 1e-5.
    for (int c : columns) perturbed_[c] = u[c] + 1e-7 * std::max(std::abs(u[c]), typical_[c]);
    system_.residuals(perturbed_, perturbed_f_);
    for (int c : columns) {
      const double h = perturbed_[c] - u[c];  // the step as represented
      for (int k = p.starts[static_cast<std::size_t>(c)];
           k < p.starts[static_cast<std::size_t>(c) + 1]; ++k) {
        const int r = p.rows[static_cast<std::size_t>(k)];
        // No other column of the group reaches row r, so the whole difference belongs to column c.
        values[static_cast<std::size_t>(k)] = (perturbed_f_[r] - f[r]) / h;
      }
      perturbed_[c] = u[c];
    }
  }
}

}  // namespace hcrhost::bed
