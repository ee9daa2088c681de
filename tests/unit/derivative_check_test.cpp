// The derivative checker itself: it passes a correct Jacobian, and names the
// entry of a deliberately wrong one, and a derivative the structure misses.
#include "derivative_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace hcrkin::conformance {
namespace {

// f1 = x1 * x2^3 - x3, f2 = exp(x1) + 2 x3
void residuals(const std::vector<double>& x, std::vector<double>& f) {
  f[0] = x[0] * x[1] * x[1] * x[1] - x[2];
  f[1] = std::exp(x[0]) + 2.0 * x[2];
}

SparseJacobian jacobian(const std::vector<double>& x) {
  return {{1, 1, 1, 2, 2},
          {1, 2, 3, 1, 3},
          {x[1] * x[1] * x[1], 3.0 * x[0] * x[1] * x[1], -1.0, std::exp(x[0]), 2.0}};
}

std::vector<double> random_point(std::mt19937& rng) {
  std::uniform_real_distribution<double> d(0.5, 2.0);
  return {d(rng), d(rng), d(rng)};
}

TEST(DerivativeCheck, AcceptsTheExactJacobian) {
  std::mt19937 rng(20261222);
  for (int trial = 0; trial < 10; ++trial) {
    const auto x = random_point(rng);
    const auto report = check_derivatives(residuals, 2, x, jacobian(x));
    EXPECT_TRUE(report.ok()) << report.worst_error;
    EXPECT_LT(report.worst_error, 1e-8);
  }
}

TEST(DerivativeCheck, NamesADeliberatelyWrongEntry) {
  std::mt19937 rng(7);
  const auto x = random_point(rng);
  auto jac = jacobian(x);
  jac.values[1] = 2.0 * x[0] * x[1] * x[1];  // the factor 3 dropped
  const auto report = check_derivatives(residuals, 2, x, jac);
  ASSERT_EQ(report.wrong.size(), 1u);
  EXPECT_EQ(report.wrong[0].entry, 1u);
  EXPECT_EQ(report.wrong[0].row, 1);
  EXPECT_EQ(report.wrong[0].col, 2);
  EXPECT_TRUE(report.missing.empty());
}

TEST(DerivativeCheck, FlagsADerivativeMissingFromTheStructure) {
  const std::vector<double> x = {1.0, 1.5, 0.5};
  auto jac = jacobian(x);
  jac.rows.erase(jac.rows.begin() + 3);  // drop d f2 / d x1
  jac.cols.erase(jac.cols.begin() + 3);
  jac.values.erase(jac.values.begin() + 3);
  const auto report = check_derivatives(residuals, 2, x, jac, {1, 2, 3});
  ASSERT_EQ(report.missing.size(), 1u);
  EXPECT_EQ(report.missing[0].row, 2);
  EXPECT_EQ(report.missing[0].col, 1);
}

TEST(DerivativeCheck, RepeatedPositionsAddUp) {
  // f = x1 * x1 listed as two entries of x1, each x1.
  auto f = [](const std::vector<double>& x, std::vector<double>& out) { out[0] = x[0] * x[0]; };
  const std::vector<double> x = {3.0};
  EXPECT_TRUE(check_derivatives(f, 1, x, {{1, 1}, {1, 1}, {3.0, 3.0}}).ok());
  EXPECT_FALSE(check_derivatives(f, 1, x, {{1}, {1}, {3.0}}).ok());
}

}  // namespace
}  // namespace hcrkin::conformance
