// The Jacobian as a host without derivatives builds it: forward
// differences of the assembled residuals, with the columns grouped so that
// columns that share no row are perturbed together and cost one residual
// evaluation between them (a greedy colouring of the columns in their
// order). The reactor block's rows 19, 24 and 25 hold all the liquid flows
// of a stage, so there are at least as many groups as the longest row has
// entries, whatever the stage count.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "bed/sparse_lu.h"

namespace hcrhost::bed {

class BedSystem;

// Column groups of a pattern: group[c] for each column, and their count.
struct ColumnGroups {
  std::vector<int> group;
  int count = 0;
};
ColumnGroups group_columns(const SparsePattern& pattern);

class FiniteDifferenceJacobian {
 public:
  // typical: the typical magnitude of each unknown; column c is perturbed
  // by 1e-7 * max(|u_c|, typical_c) (about the square root of the rounding
  // unit, relative).
  FiniteDifferenceJacobian(BedSystem& system, Eigen::VectorXd typical);
  int groups() const { return groups_.count; }
  // Values at u, one per pattern slot, from f = F(u) and one residual
  // evaluation per group.
  void evaluate(const Eigen::VectorXd& u, const Eigen::VectorXd& f, std::vector<double>& values);

 private:
  BedSystem& system_;
  Eigen::VectorXd typical_;
  ColumnGroups groups_;
  std::vector<std::vector<int>> members_;  // columns of each group
  Eigen::VectorXd perturbed_, perturbed_f_;
};

}  // namespace hcrhost::bed
