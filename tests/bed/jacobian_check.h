// The assembled Jacobian of a bed against central differences of its
// assembled residuals (the conformance checker), at a point away from the
// start and from the solution so that every term of every row is live:
// every column of X, the other units' variables included (they must have no
// derivative anywhere). Failures name the row and the column.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bed/system.h"
#include "conformance/derivative_check.h"

namespace bed_fixture {

inline void expect_jacobian_matches_differences(hcrhost::bed::BedSystem& system,
                                                double tolerance = 1e-6) {
  using namespace hcrhost::bed;
  Eigen::VectorXd u = system.start();
  for (int k = 0; k < u.size(); ++k) u[k] *= 1.0 + 0.03 * std::sin(1.0 + k);
  std::vector<double> values;
  system.jacobian(u, values);
  ASSERT_FALSE(system.protocol_error());

  const SparsePattern& p = system.pattern();
  hcrkin::conformance::SparseJacobian listed;
  for (int c = 0; c < p.size; ++c) {
    for (int k = p.starts[static_cast<std::size_t>(c)];
         k < p.starts[static_cast<std::size_t>(c) + 1]; ++k) {
      listed.rows.push_back(p.rows[static_cast<std::size_t>(k)] + 1);
      listed.cols.push_back(system.positions()[static_cast<std::size_t>(c)]);
      listed.values.push_back(values[static_cast<std::size_t>(k)]);
    }
  }
  system.set(u);
  const std::vector<double> x = system.x();
  auto residuals = [&](const std::vector<double>& probe, std::vector<double>& f) {
    Eigen::VectorXd v(p.size), g;
    for (int k = 0; k < p.size; ++k)
      v[k] = probe[static_cast<std::size_t>(system.positions()[static_cast<std::size_t>(k)] - 1)];
    system.residuals(v, g);
    f.assign(g.data(), g.data() + g.size());
  };
  std::vector<std::int64_t> columns(x.size());
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<std::int64_t>(i) + 1;
  const auto report = hcrkin::conformance::check_derivatives(residuals, p.size, x, listed, columns);
  for (const auto& m : report.wrong)
    ADD_FAILURE() << system.row_name(static_cast<int>(m.row - 1)) << ", X(" << m.col << "): listed "
                  << m.analytic << ", differences " << m.numeric;
  for (const auto& m : report.missing)
    ADD_FAILURE() << system.row_name(static_cast<int>(m.row - 1)) << ", X(" << m.col
                  << "): derivative " << m.numeric << " with no entry";
  EXPECT_LT(report.worst_error, tolerance);
}

}  // namespace bed_fixture
