// The worked example's deactivation run for the derivative tests: DEACTC of
// the plug-in the bed tests load, registered once (the model accepts ten
// initialise requests in the library's life), the example's solve, and a
// solve of the residuals for another list of unknowns (the start
// temperature XM(2) given, XM(5) solved in its place) written here, apart
// from the host's solve: a dense Newton with a forward-difference Jacobian,
// iterated to rounding.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <vector>

#include "bed_fixture.h"
#include "hostlib/deactivation.h"
#include "hostlib/host_services.h"
#include "hostlib/host_settings.h"
#include "models/deactc_tables.h"

namespace deactivation_fixture {

inline hcrkin_user_model_fn* deactc() {
  static hcrkin_user_model_fn* fn = [] {
    hcrkin_user_model_fn* f = bed_fixture::plugin().exports().deactc;
    hcrhost::apply_host_settings(hcrhost::host_settings(bed_fixture::example_case()));
    if (!hcrhost::register_deactivation(f)) ADD_FAILURE() << "DEACTC refused to register";
    return f;
  }();
  return fn;
}

inline std::int64_t spar() { return hcrhost::host_settings(bed_fixture::example_case()).spar; }

// The host's solve of the case's run, DEACTC registered already.
inline hcrhost::DeactivationResult solve(const hcrhost::Case& c) {
  hcrhost::apply_host_settings(hcrhost::host_settings(c));
  return hcrhost::solve_deactivation(deactc(), c, spar(), true);
}

// The model form's residuals at xm.
inline Eigen::VectorXd residuals(const std::vector<double>& xm) {
  hcrhost::Host& host = hcrhost::Host::instance();
  host.set_int_setting("SPAR", spar());
  std::vector<double> fm(hcrkin::models::deactivation::residual_count, 0.0);
  const std::int64_t iflag = host.call_user_model("DEACTC", deactc(), xm.data(), fm.data(), 2);
  EXPECT_EQ(iflag, 2);
  return Eigen::Map<Eigen::VectorXd>(fm.data(), static_cast<Eigen::Index>(fm.size()));
}

// Solves the residuals for `unknowns` from `xm` (which holds the given
// inputs and the start of the unknowns); false when it does not converge.
inline bool solve_for(std::vector<double>& xm, const std::vector<int>& unknowns) {
  const auto n = static_cast<Eigen::Index>(unknowns.size());
  auto at = [&](Eigen::Index c) -> double& {
    return xm[static_cast<std::size_t>(unknowns[static_cast<std::size_t>(c)] - 1)];
  };
  int polished = 0;
  for (int iteration = 0; iteration < 50; ++iteration) {
    const Eigen::VectorXd f = residuals(xm);
    if (!f.allFinite()) return false;
    Eigen::MatrixXd j(f.size(), n);
    for (Eigen::Index c = 0; c < n; ++c) {
      const double x = at(c), h = 1e-7 * std::max(std::abs(x), 1.0);
      at(c) = x + h;
      j.col(c) = (residuals(xm) - f) / h;
      at(c) = x;
    }
    const Eigen::VectorXd step = j.fullPivLu().solve(-f);
    double largest = 0.0;
    for (Eigen::Index c = 0; c < n; ++c) {
      largest = std::max(largest, std::abs(step[c]) / std::max(std::abs(at(c)), 1.0));
      at(c) += step[c];
    }
    // Converged at rounding: a few steps more once they are at 1e-13, where
    // they stop shrinking.
    if (largest < 1e-13 && ++polished == 3) return true;
  }
  return false;
}

}  // namespace deactivation_fixture
