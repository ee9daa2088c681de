// The discretisations against what they must give: each tableau's
// stability function against its Pade approximant (a first-order reaction at
// constant conditions, whose outlet is an exponential), the order the
// outlet of the worked example observes, the error estimate against the
// true error, a tolerance met, and backward Euler chosen explicitly giving
// the outlet it gave before collocation came.
#include "bed/scheme.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "bed/accuracy.h"
#include "bed/quantities.h"
#include "bed_fixture.h"

namespace hcrhost::bed {

namespace {

BedResult solve(const BedInput& b) {
  return solve_bed(b, bed_fixture::callbacks(bed_fixture::example_case()));
}
BedResult estimated(const BedInput& b) {
  return solve_bed_estimated(b, bed_fixture::callbacks(bed_fixture::example_case()));
}

// The converged outlet: Radau IIA with 3 points on 128 stages, which the
// order puts at 6e-13 of the limit (docs/bed.md measures it against
// radau2 on 1024 stages: 3e-11 apart, radau2's own error).
const Outlet& reference() {
  static const Outlet o = *solve(bed_fixture::example_bed_input(128, Scheme::radau3)).outlet;
  return o;
}

// One element of y' = lambda y by the tableau: the stage equations
// (I - z A) Y = 1 y0, the end value Y_q (stiffly accurate).
double element_factor(const Tableau& t, double z) {
  const int q = t.points;
  Eigen::MatrixXd m = Eigen::MatrixXd::Identity(q, q);
  for (int k = 0; k < q; ++k)
    for (int l = 0; l < q; ++l)
      m(k, l) -= z * t.a[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)];
  const Eigen::VectorXd y = m.partialPivLu().solve(Eigen::VectorXd::Ones(q));
  return y[q - 1];
}

// Radau IIA's stability functions, the (q-1, q) Pade approximants of e^z,
// derived by hand.
double pade(Scheme s, double z) {
  switch (s) {
    case Scheme::backward_euler:
      return 1.0 / (1.0 - z);
    case Scheme::radau2:
      return (1.0 + z / 3.0) / (1.0 - 2.0 * z / 3.0 + z * z / 6.0);
    case Scheme::radau3:
      return (1.0 + 2.0 * z / 5.0 + z * z / 20.0) /
             (1.0 - 3.0 * z / 5.0 + 3.0 * z * z / 20.0 - z * z * z / 60.0);
  }
  return 0.0;
}

class Schemes : public testing::TestWithParam<Scheme> {};

TEST_P(Schemes, ATableauIsItsPadeApproximantOfTheExponential) {
  const Tableau& t = tableau(GetParam());
  for (double z : {-0.01, -0.3, -1.0, -7.0, -100.0})
    EXPECT_NEAR(element_factor(t, z), pade(GetParam(), z), 1e-14) << "z = " << z;
  // L-stable: nothing of a fast component survives a long element.
  EXPECT_LT(std::abs(element_factor(t, -1e8)), 1e-7);
  // The weights of the collocation polynomial reproduce a polynomial of
  // the scheme's degree q: t^q at t = 0.37.
  const auto w = interpolation_weights(t, 0.37);
  double p = 0.0;
  for (int k = 1; k <= t.points; ++k)
    p += w[static_cast<std::size_t>(k)] * std::pow(t.c[static_cast<std::size_t>(k) - 1], t.points);
  EXPECT_NEAR(p, std::pow(0.37, t.points), 1e-15);
}

// A first-order irreversible reaction at constant conditions, C' = -k C
// along W of catalyst, leaves C0 exp(-k W). An element of size z = k dw
// multiplies by its stability function R(z), whose relative error is
// m! n! / ((m + n)! (m + n + 1)!) |z|^(p+1) for the (m, n) Pade
// approximant (p = m + n), so the outlet's relative error is that constant
// times the sum over the elements of |z_e|^(p+1). Every scheme on its
// default grid (grading 2) meets it within 30 %, for k W from 0.5 (the
// example's slow sulfur reaction, 0.12) to 5; the default meets 1e-6 up to
// k W = 2.
TEST_P(Schemes, AFirstOrderReactionMeetsItsExponentialOnTheDefaultGrid) {
  const BedInput b = bed_fixture::example_bed_input(std::nullopt, GetParam());
  const Tableau& t = tableau(GetParam());
  const double m = t.points - 1, n = t.points;
  const double constant =
      std::tgamma(m + 1) * std::tgamma(n + 1) / (std::tgamma(m + n + 1) * std::tgamma(m + n + 2));
  for (double kw : {0.5, 2.0, 5.0}) {
    double outlet = 1.0, predicted = 0.0;
    for (std::int64_t e = 1; e <= b.stages; ++e) {
      const double z = kw * b.stage_fraction(e);
      outlet *= element_factor(t, -z);
      predicted += constant * std::pow(z, t.order + 1);
    }
    const double error = std::abs(outlet / std::exp(-kw) - 1.0);
    EXPECT_NEAR(error / predicted, 1.0, 0.3) << "k W " << kw << ": " << error;
    if (GetParam() == kDefaultScheme && kw <= 2.0) {
      EXPECT_LT(error, 1e-6) << "k W " << kw;
    }
  }
}

// Halving the elements' size (doubling the stages on the same grading, a
// nested grid) changes the outlet by the factor 2^p, p = 2q - 1: the
// successive differences of the outlet's figures are in that ratio.
TEST_P(Schemes, HalvingTheElementsChangesTheOutletAsTheOrderPredicts) {
  const Tableau& t = tableau(GetParam());
  const std::int64_t first = GetParam() == Scheme::backward_euler ? 50 : t.points == 2 ? 16 : 8;
  Outlet o[3];
  for (int i = 0; i < 3; ++i) {
    const BedResult r = solve(bed_fixture::example_bed_input(first << i, GetParam()));
    ASSERT_TRUE(r.converged) << r.failure;
    o[i] = *r.outlet;
  }
  const double predicted = std::pow(2.0, t.order);
  for (OutletQuantity q : {OutletQuantity::heavy_conversion, OutletQuantity::sulfur_removal,
                           OutletQuantity::hydrogen_consumed}) {
    const double ratio = (quantity_value(q, o[0]) - quantity_value(q, o[1])) /
                         (quantity_value(q, o[1]) - quantity_value(q, o[2]));
    EXPECT_NEAR(ratio / predicted, 1.0, 0.15) << quantity_info(q).key << ": " << ratio;
  }
}

// The estimate is honest: the true error (against the converged outlet)
// lies below it and within a factor of 10 of it.
TEST_P(Schemes, TheErrorEstimateBoundsTheTrueErrorWithinAFactorOfTen) {
  const BedResult r = estimated(bed_fixture::example_bed_input(std::nullopt, GetParam()));
  ASSERT_TRUE(r.converged) << r.failure;
  ASSERT_TRUE(r.accuracy);
  const double truth = outlet_change(*r.outlet, reference());
  EXPECT_LT(truth, r.accuracy->estimate);
  EXPECT_GT(truth, r.accuracy->estimate / 10.0);
  if (GetParam() == kDefaultScheme) {
    EXPECT_LT(truth, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Bed, Schemes,
                         testing::Values(Scheme::backward_euler, Scheme::radau2, Scheme::radau3),
                         [](const auto& p) { return std::string(scheme_info(p.param).key); });

TEST(BedTolerance, IsMetAgainstAMuchFinerSolution) {
  for (double tolerance : {1e-7, 1e-9}) {
    BedInput b = bed_fixture::example_bed_input();
    b.tolerance = tolerance;
    const BedResult r = estimated(b);
    ASSERT_TRUE(r.converged) << r.failure;
    EXPECT_LE(r.accuracy->estimate, tolerance);
    EXPECT_LT(outlet_change(*r.outlet, reference()), tolerance) << r.stages << " stages";
  }
}

TEST(BedTolerance, ThatTheStageLimitCannotMeetIsAFailureSayingSo) {
  BedInput b = bed_fixture::example_bed_input(std::nullopt, Scheme::backward_euler);
  b.tolerance = 1e-10;
  const BedResult r = estimated(b);
  EXPECT_FALSE(r.converged);
  EXPECT_FALSE(r.outlet);
  EXPECT_NE(r.failure.find("cannot be met within 100000 stages"), std::string::npos) << r.failure;
}

// Backward Euler chosen explicitly gives the outlet it gave before the
// collocation schemes came (hcrhost run's output of the worked example at
// that time, to 16 digits).
TEST(BedBackwardEuler, ReproducesTheOutletItGaveBefore) {
  const BedResult r = solve(bed_fixture::example_bed_input(std::nullopt, Scheme::backward_euler));
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_EQ(r.statistics.stages, 100);
  const Outlet& o = *r.outlet;
  const std::pair<double, double> pinned[] = {
      {o.heavy_conversion, 0.0718407627456833}, {o.sulfur_removal, 0.11162488970392237},
      {o.nitrogen_removal, 0.0083839041480952}, {o.hydrogen_consumed, 26.756154863462143},
      {o.liquid[0], 63136.55885697533},         {o.liquid[1], 48807.865797667066},
      {o.liquid[2], 77.30523595407318},         {o.liquid[3], 1.3961743208303905},
      {o.liquid[4], 787.5561248184673},         {o.liquid[5], 20.774059991367444},
      {o.liquid[6], 1.309686116806812},
  };
  for (const auto& [got, want] : pinned) EXPECT_NEAR(got, want, 1e-12 * std::abs(want));
}

}  // namespace
}  // namespace hcrhost::bed
