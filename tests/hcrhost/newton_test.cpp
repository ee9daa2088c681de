// The host's Newton solver and its picture: quadratic convergence on a
// system with a known root, convergence only where both the step and the
// scaled residual are small, norms that do not overflow, non-finite values
// and a singular Jacobian reported as failures; the error-oriented rule's
// last correction and its bound on a positive unknown; and a chart whose
// axes hold every point.
#include "hostlib/newton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "hostlib/svg.h"

namespace hcrhost {
namespace {

// x^2 - 2 = 0 and x*y - 3 = 0: root (sqrt 2, 3 / sqrt 2).
NewtonSystem square_root_system() {
  NewtonSystem s;
  s.size = 2;
  s.rows = {0, 1, 1};
  s.cols = {0, 0, 1};
  s.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f) {
    f[0] = x[0] * x[0] - 2.0;
    f[1] = x[0] * x[1] - 3.0;
  };
  s.jacobian = [](const Eigen::VectorXd& x, std::vector<double>& v) {
    v = {2.0 * x[0], x[1], x[0]};
  };
  return s;
}

TEST(Newton, ConvergesQuadratically) {
  const NewtonResult r = solve_newton(square_root_system(), Eigen::Vector2d(3.0, 1.0));
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_NEAR(r.x[0], std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(r.x[1], 3.0 / std::sqrt(2.0), 1e-15);
  // Once close, each residual is of the order of the square of the last.
  int quadratic = 0;
  for (std::size_t k = 1; k < r.history.size(); ++k) {
    const double before = r.history[k - 1].residual_norm, now = r.history[k].residual_norm;
    if (before < 1e-1 && now > 1e-14) {
      EXPECT_LT(now, 10.0 * before * before) << "iteration " << k;
      ++quadratic;
    }
  }
  EXPECT_GE(quadratic, 2);
}

TEST(Newton, ReportsASingularJacobian) {
  NewtonSystem s = square_root_system();
  s.jacobian = [](const Eigen::VectorXd&, std::vector<double>& v) { v = {0.0, 0.0, 1.0}; };
  const NewtonResult r = solve_newton(s, Eigen::Vector2d(3.0, 1.0));
  EXPECT_FALSE(r.converged);
  EXPECT_NE(r.failure.find("singular"), std::string::npos) << r.failure;
}

TEST(Newton, HalvesAStepIntoUndefinedResiduals) {
  // sqrt(x) - 1 = 0 from x = 9: the full first step lands at x = -3.
  NewtonSystem s;
  s.size = 1;
  s.rows = {0};
  s.cols = {0};
  s.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f) { f[0] = std::sqrt(x[0]) - 1.0; };
  s.jacobian = [](const Eigen::VectorXd& x, std::vector<double>& v) {
    v = {0.5 / std::sqrt(x[0])};
  };
  const NewtonResult r = solve_newton(s, Eigen::VectorXd::Constant(1, 9.0));
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_NEAR(r.x[0], 1.0, 1e-12);
  EXPECT_LT(r.history.front().damping, 1.0);
}

// x^2 - 100 = 0 from x = 1, with a Jacobian that is right at the start and
// 10^16 times too large from the second iterate on, as a 'J' wrong away
// from the start point would be: the steps shrink below their tolerance
// while the residual stays where the first step left it.
TEST(Newton, ASmallStepWithALargeResidualIsAStallNotConvergence) {
  NewtonSystem s;
  s.size = 1;
  s.rows = {0};
  s.cols = {0};
  s.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f) { f[0] = x[0] * x[0] - 100.0; };
  int calls = 0;
  s.jacobian = [&calls](const Eigen::VectorXd& x, std::vector<double>& v) {
    v = {2.0 * x[0] * (calls++ == 0 ? 1.0 : 1e16)};
  };
  const NewtonOptions options;
  const NewtonResult r = solve_newton(s, Eigen::VectorXd::Constant(1, 1.0), options);
  EXPECT_FALSE(r.converged);
  EXPECT_NE(r.failure.find("stalled"), std::string::npos) << r.failure;
  ASSERT_GE(r.history.size(), 3u);
  // The step test alone would have stopped here and called it converged.
  EXPECT_LE(r.history[r.history.size() - 2].step, options.step_tolerance);
  // The residual is 50.5^2 - 100 within rounding, against terms of 99 (the
  // start residual) and 2 * 50.5 (the start slope times |x|).
  const NewtonIteration& last = r.history.back();
  EXPECT_NEAR(last.residual_max, 50.5 * 50.5 - 100.0, 1e-6);
  EXPECT_NEAR(last.scaled_residual, (50.5 * 50.5 - 100.0) / 101.0, 1e-6);
}

// A row whose terms are 1.4e7 (a ppm content times a mass flow) carries
// rounding of about 1e-9 at its root: measured against its terms, that is
// converged, where an absolute test of 1e-10 would never be met.
TEST(Newton, MeasuresEachResidualAgainstItsRowsTerms) {
  NewtonSystem s;
  s.size = 2;
  s.rows = {0, 1};
  s.cols = {0, 1};
  int evaluations = 0;
  s.residuals = [&evaluations](const Eigen::VectorXd& x, Eigen::VectorXd& f) {
    const double rounding = (evaluations++ % 2 == 0 ? 1.0 : -1.0) * 1e-9;
    f[0] = 1.4e7 * x[0] - 1.4e7 * 3.0 + rounding;
    f[1] = x[1] * x[1] - 4.0;
  };
  s.jacobian = [](const Eigen::VectorXd& x, std::vector<double>& v) { v = {1.4e7, 2.0 * x[1]}; };
  const NewtonResult r = solve_newton(s, Eigen::Vector2d(1.0, 1.0));
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_NEAR(r.x[0], 3.0, 1e-15);
  EXPECT_NEAR(r.x[1], 2.0, 1e-15);
  EXPECT_GT(r.history.back().residual_max, 1e-10);
  // The row's terms at the root: 1.4e7 * 3.
  EXPECT_LE(r.history.back().scaled_residual, 1e-9 / (1.4e7 * 3.0) * (1.0 + 1e-12));
}

// x_i - 1e200 = 0 from x = -1e200: residuals of -2e200, whose squares
// overflow. The norms stay finite and the linear system is solved in one
// step.
TEST(Newton, NormsOfHugeResidualsAreFinite) {
  NewtonSystem s;
  s.size = 2;
  s.rows = {0, 1};
  s.cols = {0, 1};
  s.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f) {
    f[0] = x[0] - 1e200;
    f[1] = x[1] - 1e200;
  };
  s.jacobian = [](const Eigen::VectorXd&, std::vector<double>& v) { v = {1.0, 1.0}; };
  const NewtonResult r = solve_newton(s, Eigen::Vector2d(-1e200, -1e200));
  ASSERT_TRUE(r.converged) << r.failure;
  const NewtonIteration& first = r.history.front();
  EXPECT_DOUBLE_EQ(first.residual_max, 2e200);
  EXPECT_DOUBLE_EQ(first.residual_norm, 2e200 * 1.4142135623730951);
  EXPECT_DOUBLE_EQ(first.scaled_residual, 1.0);
}

// The error-oriented rule (the bed's) on the same one entry point, with the
// problem given by slots of a compressed-column pattern.
struct SlotProblem {
  EntryPattern entries;
  std::vector<char> positive;
  NewtonProblem problem;
  std::vector<double> entry_values;
  SlotProblem(const NewtonSystem& s, std::vector<char> positive_unknowns)
      : entries(s.size, s.rows, s.cols), positive(std::move(positive_unknowns)) {
    problem.pattern = &entries.pattern;
    problem.residuals = s.residuals;
    problem.jacobian = [this, s](const Eigen::VectorXd& x, const Eigen::VectorXd&,
                                 std::vector<double>& values) {
      entry_values.resize(s.rows.size());
      s.jacobian(x, entry_values);
      entries.gather(entry_values, values);
    };
    problem.positive = &positive;
    problem.typical = Eigen::VectorXd::Ones(s.size);
    problem.row_name = [](int r) { return "row " + std::to_string(r + 1); };
    problem.unknown_name = [](int u) { return "x" + std::to_string(u + 1); };
  }
};

NewtonOptions error_oriented() {
  NewtonOptions o;
  o.rule = StepRule::error_oriented;
  return o;
}

TEST(NewtonErrorOriented, ConvergesToTheRootAndAppliesTheLastCorrection) {
  SlotProblem p(square_root_system(), {0, 0});
  const auto lu = make_eigen_sparse_lu();
  const NewtonResult r = solve_newton(p.problem, Eigen::Vector2d(3.0, 1.0), *lu, error_oriented());
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_NEAR(r.x[0], std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(r.x[1], 3.0 / std::sqrt(2.0), 1e-15);
  // The last line is the residual at the result, after no step.
  const NewtonIteration& last = r.history.back();
  EXPECT_EQ(last.step, 0.0);
  EXPECT_EQ(last.damping, 0.0);
  EXPECT_LE(last.scaled_residual, error_oriented().residual_tolerance);
  EXPECT_EQ(r.full_factorisations, static_cast<int>(r.history.size()) - 1);
}

TEST(NewtonErrorOriented, APositiveUnknownKeepsAFractionOfItsValue) {
  // sqrt(x) - 1 = 0 from x = 9: the correction is -12, which would land at
  // -3; x keeps 1 % of its value, so the first step is 0.99 * 9 / 12 of it
  // (its simplified correction, 4.2 against 12, passes the monotonicity
  // test at once).
  NewtonSystem s;
  s.size = 1;
  s.rows = {0};
  s.cols = {0};
  s.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f) { f[0] = std::sqrt(x[0]) - 1.0; };
  s.jacobian = [](const Eigen::VectorXd& x, std::vector<double>& v) {
    v = {0.5 / std::sqrt(x[0])};
  };
  SlotProblem p(s, {1});
  const auto lu = make_eigen_sparse_lu();
  const NewtonResult r =
      solve_newton(p.problem, Eigen::VectorXd::Constant(1, 9.0), *lu, error_oriented());
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_NEAR(r.x[0], 1.0, 1e-14);
  EXPECT_DOUBLE_EQ(r.history.front().damping, 0.99 * 9.0 / 12.0);
  EXPECT_EQ(r.history.front().trials, 1);
  EXPECT_NEAR(r.history.front().contraction, (0.7 / 9.0 * 6.0) / (12.0 / 9.0), 1e-12);
}

struct NormCase {
  const char* name;
  std::vector<double> v;
  double expected;  // by hand
};

void PrintTo(const NormCase& c, std::ostream* os) { *os << c.name; }

class Norm2 : public ::testing::TestWithParam<NormCase> {};

TEST_P(Norm2, NeitherOverflowsNorUnderflows) {
  const NormCase& c = GetParam();
  const Eigen::VectorXd v =
      Eigen::Map<const Eigen::VectorXd>(c.v.data(), static_cast<Eigen::Index>(c.v.size()));
  const double got = norm2(v);
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_DOUBLE_EQ(got, c.expected);
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, Norm2,
    ::testing::Values(NormCase{"Zero", {0.0, 0.0}, 0.0},
                      NormCase{"ThreeFourFive", {3.0, -4.0}, 5.0},
                      NormCase{"Huge", {1e200, -1e200}, 1.4142135623730951e200},
                      NormCase{"NearTheTop", {6e307, -8e307}, 1e308},
                      NormCase{"Tiny", {1e-200, 1e-200}, 1.4142135623730951e-200},
                      NormCase{"HugeAndTiny", {3e250, 1e-300, 4e250}, 5e250},
                      NormCase{"Infinite", {1.0, -kInf}, kInf},
                      NormCase{"NaN", {1.0, kNaN, -kInf}, kNaN}),
    [](const ::testing::TestParamInfo<NormCase>& p) { return std::string(p.param.name); });

TEST(Norm2, IsEigensNormBitForBitInTheOrdinaryRange) {
  // The printed solver lines of the worked example were formed with it.
  Eigen::VectorXd v(25);
  for (Eigen::Index i = 0; i < v.size(); ++i) v[i] = std::sin(1.0 + static_cast<double>(i)) * 1e3;
  EXPECT_EQ(norm2(v), v.norm());
  EXPECT_EQ(max_abs(v), v.cwiseAbs().maxCoeff());
}

TEST(MaxAbs, KeepsANaN) {
  EXPECT_TRUE(std::isnan(max_abs(Eigen::Vector3d(1.0, kNaN, 2.0))));
  EXPECT_EQ(max_abs(Eigen::Vector3d(1.0, -kInf, 2.0)), kInf);
}

// Non-finite residuals or Jacobian values end the solve as a failure that
// names the row and the iteration, never as a success.
struct NonFiniteCase {
  const char* name;
  // Residual 2 (1-based) of x^2 - 2, x*y - 3 replaced: from the first
  // evaluation on, or from the second (every step lands where it is
  // undefined); or one entry of the Jacobian replaced.
  int residual_from;  // 0: never
  double residual_value;
  int jacobian_entry;  // 1-based in pattern order, 0: none
  double jacobian_value;
  const char* message;
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

class NewtonNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NewtonNonFinite, IsAFailureWithAReason) {
  const NonFiniteCase& c = GetParam();
  NewtonSystem s = square_root_system();
  int evaluations = 0;
  s.residuals = [&](const Eigen::VectorXd& x, Eigen::VectorXd& f) {
    f[0] = x[0] * x[0] - 2.0;
    f[1] = x[0] * x[1] - 3.0;
    ++evaluations;
    if (c.residual_from > 0 && evaluations >= c.residual_from) f[1] = c.residual_value;
  };
  const auto exact = s.jacobian;
  s.jacobian = [&](const Eigen::VectorXd& x, std::vector<double>& v) {
    exact(x, v);
    if (c.jacobian_entry > 0) v[static_cast<std::size_t>(c.jacobian_entry - 1)] = c.jacobian_value;
  };
  const NewtonResult r = solve_newton(s, Eigen::Vector2d(3.0, 1.0));
  EXPECT_FALSE(r.converged);
  EXPECT_NE(r.failure.find(c.message), std::string::npos) << r.failure;
  ASSERT_FALSE(r.history.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewtonNonFinite,
    ::testing::Values(NonFiniteCase{"NaNAtTheStart", 1, kNaN, 0, 0.0,
                                    "residual 2 is NaN (1 of 2 not finite) at iteration 0"},
                      NonFiniteCase{"InfinityAtTheStart", 1, kInf, 0, 0.0,
                                    "residual 2 is +inf (1 of 2 not finite) at iteration 0"},
                      NonFiniteCase{"NaNWhereverAStepLands", 2, kNaN, 0, 0.0,
                                    "residual 2 is NaN (1 of 2 not finite) at iteration 1"},
                      NonFiniteCase{
                          "NaNInTheJacobian", 0, 0.0, 2, kNaN,
                          "the Jacobian entry of residual 2 by variable 1 is NaN at iteration 0"},
                      // A pivot of 1e-320 divides a residual of 7 into an infinite step.
                      NonFiniteCase{"AnInfiniteStep", 0, 0.0, 1, 1e-320,
                                    "the Newton step is not finite at iteration 0"}),
    [](const ::testing::TestParamInfo<NonFiniteCase>& p) { return std::string(p.param.name); });

TEST(Chart, AxesHoldEveryPoint) {
  Chart chart;
  chart.title = "run";
  chart.points = {{1.0, 644.9}, {3.0, 647.5}, {13.0, 663.6}};
  const std::string svg = render_svg(chart);
  const std::regex circle(R"re(<circle cx="([-0-9.e]+)" cy="([-0-9.e]+)")re");
  int count = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), circle); it != std::sregex_iterator();
       ++it) {
    const double cx = std::stod((*it)[1]), cy = std::stod((*it)[2]);
    EXPECT_GE(cx, 80.0);
    EXPECT_LE(cx, 690.0);
    EXPECT_GE(cy, 50.0);
    EXPECT_LE(cy, 380.0);
    ++count;
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
}

// Ranges the data can give: each gets a handful of ticks covering it, at
// once, including ranges too narrow for their magnitude to count through.
TEST(AxisTicks, CoverEveryRangeWithAFewTicks) {
  struct Case {
    double lo, hi;
  };
  for (const Case& c : {Case{0.0, 1.0}, Case{644.9, 663.6}, Case{-3e-7, 2e-7}, Case{5.0, 5.0},
                        Case{1e17, 1e17 + 16.0}, Case{1e20, 1e20}, Case{-1e300, 1e300}}) {
    const std::vector<double> t = axis_ticks(c.lo, c.hi);
    ASSERT_GE(t.size(), 2u) << c.lo << " " << c.hi;
    EXPECT_LE(t.size(), 102u) << c.lo << " " << c.hi;
    EXPECT_LE(t.front(), c.lo) << c.lo << " " << c.hi;
    EXPECT_GE(t.back(), c.hi) << c.lo << " " << c.hi;
    EXPECT_LT(t.front(), t.back()) << c.lo << " " << c.hi;
  }
}

}  // namespace
}  // namespace hcrhost
