// Derivatives of the example's converged deactivation run by its given
// inputs (hostlib/deactivation_derivatives.h) against central differences
// of whole solves, against relations of the residuals that give them by
// hand, with the start temperature given in place of XM(5), and refused
// where there is no number to give.
#include "hostlib/deactivation_derivatives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "deactivation_fixture.h"

namespace hcrhost {
namespace {

namespace fixture = deactivation_fixture;

// The inputs the run takes as given: those that are not unknowns.
std::vector<int> given_inputs(const std::vector<int>& unknowns) {
  std::vector<int> given;
  for (int i = 1; i <= hcrkin::models::deactivation::input_count; ++i)
    if (std::find(unknowns.begin(), unknowns.end(), i) == unknowns.end()) given.push_back(i);
  return given;
}

std::vector<int> all_inputs() {
  std::vector<int> all;
  for (int i = 1; i <= hcrkin::models::deactivation::input_count; ++i) all.push_back(i);
  return all;
}

// The largest error of a comparison, in the test's record.
void record_worst(double worst) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  testing::Test::RecordProperty("worst_relative_error", text);
}

double xm_of(const std::vector<double>& xm, int i) { return xm[static_cast<std::size_t>(i - 1)]; }

// Central differences of whole solves with the host's unknowns: each given
// input of the example's case moved by 1e-5 of itself, the run solved again
// from the host's start, every input of the solution differenced. The
// differences' truncation error falls as the step squared (5.7e-6 at 1e-4,
// 5.5e-8 at 1e-5) down to the solves' rounding (2.3e-9 at 1e-6); 1e-5 keeps
// them clear of the rounding.
TEST(DeactivationDerivatives, MatchCentralDifferencesOfWholeSolves) {
  const Case& c = bed_fixture::example_case();
  const DeactivationResult base = fixture::solve(c);
  ASSERT_TRUE(base.converged) << base.failure;
  const std::vector<int> unknowns = deactivation_unknowns();
  const std::vector<int> givens = given_inputs(unknowns);
  ASSERT_EQ(givens.size(), 13u);
  ASSERT_NE(std::find(givens.begin(), givens.end(), kRunEnd), givens.end());
  const DeactivationDerivatives d = deactivation_derivatives(
      fixture::deactc(), fixture::spar(), base.xm, unknowns, all_inputs(), givens);
  ASSERT_TRUE(d.computed) << d.failure;
  EXPECT_LT(d.max_residual, 1e-9);
  EXPECT_EQ(d.values.rows(), 45);
  EXPECT_EQ(d.values.cols(), 13);

  double worst = 0.0;
  for (std::size_t k = 0; k < givens.size(); ++k) {
    const int g = givens[k];
    const double value = c.deactivation->xm[static_cast<std::size_t>(g)];
    const double h = 1e-5 * std::max(std::abs(value), 1.0);
    Case up = c, down = c;
    up.deactivation->xm[static_cast<std::size_t>(g)] = value + h;
    down.deactivation->xm[static_cast<std::size_t>(g)] = value - h;
    const DeactivationResult u = fixture::solve(up), w = fixture::solve(down);
    ASSERT_TRUE(u.converged && w.converged) << "XM(" << g << "): " << u.failure << w.failure;
    const double width = up.deactivation->xm[static_cast<std::size_t>(g)] -
                         down.deactivation->xm[static_cast<std::size_t>(g)];
    for (int o = 1; o <= 45; ++o) {
      const double difference = (xm_of(u.xm, o) - xm_of(w.xm, o)) / width;
      const double exact = d.at(o, g);
      // Against the output's scale per unit of the input's, so that a zero
      // derivative is measured too.
      const double scale =
          std::max(std::abs(xm_of(base.xm, o)), 1.0) / std::max(std::abs(value), 1.0);
      const double error = std::abs(exact - difference) / (std::abs(difference) + scale);
      worst = std::max(worst, error);
      EXPECT_LT(error, 2e-7) << "dXM(" << o << ")/dXM(" << g << "): " << exact << " against "
                             << difference;
    }
  }
  record_worst(worst);
}

// Relations of the residuals that give derivatives by hand: FM(4) ties XM(6)
// to XM(44), FM(7) XM(21) to XM(7); FM(32) makes XM(1) proportional to
// XM(8) and inversely to XM(13), FM(5) XM(19) proportional to the run's
// span XM(18) - XM(21).
TEST(DeactivationDerivatives, FollowTheResidualsLinearRelations) {
  const DeactivationResult base = fixture::solve(bed_fixture::example_case());
  ASSERT_TRUE(base.converged) << base.failure;
  const std::vector<int> unknowns = deactivation_unknowns();
  const std::vector<int> givens = given_inputs(unknowns);
  const DeactivationDerivatives d = deactivation_derivatives(
      fixture::deactc(), fixture::spar(), base.xm, unknowns, all_inputs(), givens);
  ASSERT_TRUE(d.computed) << d.failure;
  auto x = [&](int i) { return xm_of(base.xm, i); };
  for (int g : givens) {
    EXPECT_NEAR(d.at(6, g), d.at(kEndTemperature, g), 1e-9 * std::abs(d.at(kEndTemperature, g)))
        << "XM(" << g << ")";
    EXPECT_NEAR(d.at(21, g), g == 7 ? 1.0 : 0.0, 1e-12) << "XM(" << g << ")";
    // A given input by itself and by another.
    for (int other : givens) EXPECT_EQ(d.at(other, g), other == g ? 1.0 : 0.0);
  }
  struct Expected {
    int output, given;
    double value;
  };
  for (const Expected& e : {Expected{1, 8, x(1) / x(8)}, Expected{1, 13, -x(1) / x(13)},
                            Expected{19, 18, x(19) / (x(18) - x(21))},
                            Expected{19, 8, x(19) / x(8)}, Expected{19, 13, -x(19) / x(13)},
                            Expected{kEndTemperature, 8, 0.0}, Expected{kEndTemperature, 13, 0.0}})
    EXPECT_NEAR(d.at(e.output, e.given), e.value, 1e-9 * std::abs(e.value) + 1e-12)
        << "dXM(" << e.output << ")/dXM(" << e.given << ")";
  EXPECT_TRUE(std::isnan(d.at(44, 2))) << "XM(2) is no given input here";
}

// The start temperature XM(2) given, XM(5) solved in its place: XM(5)
// takes up the second additive term XM(17) whole, so nothing else moves
// with it; the first step starts at XM(2); and XM(44) by XM(2) and by the
// run's end against central differences of whole solves of that problem.
TEST(DeactivationDerivatives, WithTheStartTemperatureGiven) {
  const DeactivationResult base = fixture::solve(bed_fixture::example_case());
  ASSERT_TRUE(base.converged) << base.failure;
  const std::vector<int> unknowns = deactivation_unknowns_given_start();
  ASSERT_NE(std::find(unknowns.begin(), unknowns.end(), 5), unknowns.end());
  // Away from the example's own start temperature, so that XM(5) moves.
  std::vector<double> xm = base.xm;
  xm[kStartTemperature - 1] = xm_of(base.xm, kStartTemperature) - 4.0;
  ASSERT_TRUE(fixture::solve_for(xm, unknowns));
  EXPECT_GT(std::abs(xm_of(xm, 5) - xm_of(base.xm, 5)), 1.0);

  const std::vector<int> givens = given_inputs(unknowns);
  ASSERT_NE(std::find(givens.begin(), givens.end(), kStartTemperature), givens.end());
  const DeactivationDerivatives d = deactivation_derivatives(fixture::deactc(), fixture::spar(), xm,
                                                             unknowns, all_inputs(), givens);
  ASSERT_TRUE(d.computed) << d.failure;
  for (int o = 1; o <= 45; ++o) {
    if (o == 17) continue;
    EXPECT_NEAR(d.at(o, 17), o == 5 ? -1.0 : 0.0, 1e-9) << "dXM(" << o << ")/dXM(17)";
  }
  EXPECT_NEAR(d.at(20, kStartTemperature), 1.0, 1e-12);

  double worst = 0.0;
  for (int g : givens) {
    const double value = xm_of(xm, g), h = 1e-5 * std::max(std::abs(value), 1.0);
    std::vector<double> up = xm, down = xm;
    up[static_cast<std::size_t>(g - 1)] += h;
    down[static_cast<std::size_t>(g - 1)] -= h;
    ASSERT_TRUE(fixture::solve_for(up, unknowns) && fixture::solve_for(down, unknowns));
    const double width = xm_of(up, g) - xm_of(down, g);
    const double difference = (xm_of(up, kEndTemperature) - xm_of(down, kEndTemperature)) / width;
    const double scale = xm_of(xm, kEndTemperature) / std::max(std::abs(value), 1.0);
    const double error =
        std::abs(d.at(kEndTemperature, g) - difference) / (std::abs(difference) + scale);
    worst = std::max(worst, error);
    EXPECT_LT(error, 2e-7) << "dXM(44)/dXM(" << g << "): " << d.at(kEndTemperature, g)
                           << " against " << difference;
  }
  record_worst(worst);
}

struct Refusal {
  const char* name;
  std::function<void(std::vector<double>& xm, std::vector<int>& unknowns, std::vector<int>& outputs,
                     std::vector<int>& givens)>
      change;
  const char* says;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusesWithoutANumber : public testing::TestWithParam<Refusal> {};

TEST_P(RefusesWithoutANumber, SayingWhy) {
  const DeactivationResult base = fixture::solve(bed_fixture::example_case());
  ASSERT_TRUE(base.converged) << base.failure;
  std::vector<double> xm = base.xm;
  std::vector<int> unknowns = deactivation_unknowns(), outputs = {kEndTemperature},
                   givens = {kRunEnd, 14};
  GetParam().change(xm, unknowns, outputs, givens);
  const DeactivationDerivatives d =
      deactivation_derivatives(fixture::deactc(), fixture::spar(), xm, unknowns, outputs, givens);
  EXPECT_FALSE(d.computed);
  EXPECT_EQ(d.values.size(), 0);
  EXPECT_TRUE(std::isnan(d.at(kEndTemperature, kRunEnd)));
  EXPECT_NE(d.failure.find(GetParam().says), std::string::npos) << d.failure;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusesWithoutANumber,
    testing::Values(Refusal{"ASolvedInputAsGiven",
                            [](auto&, auto&, auto&, auto& g) { g.push_back(kEndTemperature); },
                            "XM(44) is solved for"},
                    Refusal{"TooFewUnknowns", [](auto&, auto& u, auto&, auto&) { u.pop_back(); },
                            "expected 32 unknowns"},
                    Refusal{"AnUnknownTwice", [](auto&, auto& u, auto&, auto&) { u[1] = u[0]; },
                            "listed twice"},
                    Refusal{"AnOutputOutOfRange",
                            [](auto&, auto&, auto& o, auto&) { o.push_back(46); }, "output XM(46)"},
                    Refusal{"AnInputNotFinite", [](auto& x, auto&, auto&, auto&) { x[13] = NAN; },
                            "XM(14) is not a finite number"},
                    // A negative pressure: the logarithm of the start relation is NaN.
                    Refusal{"AResidualNotFinite",
                            [](auto& x, auto&, auto&, auto&) { x[8] = -x[8]; }, "is not finite"},
                    // XM(4) given: nothing left for FM(1) to define.
                    Refusal{"ASingularJacobian",
                            [](auto&, auto& u, auto&, auto& g) {
                              std::replace(u.begin(), u.end(), 4, 13);
                              g = {kRunEnd};
                            },
                            "FM(1) does not move with any unknown"}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace hcrhost
