// The plain bed's fallback when the Newton from the feed start fails: the
// marching start (bed/marching.h). On the three-bed reactor
// (examples/vgo_reactor.json) at inlet temperatures and pressures where the
// feed start's Newton loses its damping, the bed converges, says so in its
// warnings, and its solution is the one the Newton finds by continuation:
// started from the converged solution at a neighbouring temperature. A bed
// whose Newton converges from the feed is the plain Newton's result, bit
// for bit, without a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bed/design_target.h"
#include "bed/newton.h"
#include "bed/scheme.h"
#include "bed/stage_sweep_lu.h"
#include "bed/system.h"
#include "bed_fixture.h"

namespace hcrhost::bed {
namespace {

struct Point {
  double bar;
  double kelvin;
  std::int64_t elements = 0;  // a bed's, in place of the case's 12 (0: the case's)
};

std::string text(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%.6f", v);
  return s;
}

// The reactor case as `hcrhost run --set` reads it at that point.
LoadedCase reactor_at(const Point& p) {
  LoadOptions options;
  options.settings = {"stream.pressure.value=" + text(p.bar),
                      "bed.temperature.value=" + text(p.kelvin), "bed.temperature.unit=\"K\""};
  if (p.elements > 0) options.stages = p.elements;
  return load_case(HCRHOST_REACTOR_EXAMPLE, options);
}

bool marched(const BedResult& r) {
  return std::any_of(r.warnings.begin(), r.warnings.end(), [](const std::string& w) {
    return w.find("solved by marching the elements in catalyst order") != std::string::npos;
  });
}

// The bed's Newton on the case at p, started from `start` (X of a solve of
// the same layout), or from the feed when empty: the solve's own problem
// built here from the system's parts.
struct Direct {
  NewtonResult outcome;
  std::vector<double> x;
};
Direct newton_from(const Point& p, const std::vector<double>& start) {
  const LoadedCase loaded = reactor_at(p);
  const BedInput& input = *loaded.bed;
  const BedLayout layout = lay_out_bed(input, {});
  BedSystem system(input, layout, bed_fixture::callbacks(loaded.c));
  Eigen::VectorXd u = system.start();
  const Eigen::VectorXd typical = system.typical_magnitudes(u);
  if (!start.empty())
    for (int i = 0; i < system.size(); ++i)
      u[i] = start[static_cast<std::size_t>(system.positions()[static_cast<std::size_t>(i)] - 1)];
  NewtonProblem problem;
  problem.pattern = &system.pattern();
  problem.residuals = [&](const Eigen::VectorXd& v, Eigen::VectorXd& f) { system.residuals(v, f); };
  problem.jacobian = [&](const Eigen::VectorXd& v, const Eigen::VectorXd&,
                         std::vector<double>& values) { system.jacobian(v, values); };
  problem.positive = &system.positive();
  problem.typical = typical;
  problem.row_name = [&](int r) { return system.row_name(r); };
  problem.unknown_name = [&](int c) { return system.unknown_name(c); };
  const NewtonOptions options;
  const auto lu = make_bed_lu(options.solver, system);
  Direct d{hcrhost::solve_newton(problem, u, *lu, options), {}};
  system.set(d.outcome.x);
  d.x = system.x();
  return d;
}

BedResult solve_at(const Point& p) {
  const LoadedCase loaded = reactor_at(p);
  return solve_bed(*loaded.bed, bed_fixture::callbacks(loaded.c));
}

double relative(double a, double b, double floor) {
  return std::abs(a - b) / std::max({std::abs(a), std::abs(b), floor});
}

struct Failing {
  Point point;
  double neighbour;  // K: a temperature the feed start's Newton solves
};

void PrintTo(const Failing& c, std::ostream* os) {
  *os << c.point.kelvin << " K at " << c.point.bar << " bar";
  if (c.point.elements > 0) *os << ", " << c.point.elements << " elements a bed";
}

class MarchingStart : public testing::TestWithParam<Failing> {};

// Points where the Newton from the feed start fails (found by sweeping the
// inlet temperature at each pressure; the first two are the reported ones).
TEST_P(MarchingStart, ConvergesToTheSolutionContinuationFinds) {
  const Failing& c = GetParam();
  const BedResult r = solve_at(c.point);
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_TRUE(marched(r)) << "the feed start's Newton no longer fails here";
  ASSERT_TRUE(r.outlet.has_value());

  const BedResult near = solve_at({c.point.bar, c.neighbour, c.point.elements});
  ASSERT_TRUE(near.converged) << near.failure;
  ASSERT_FALSE(marched(near));
  const Direct continued = newton_from(c.point, near.x);
  ASSERT_TRUE(continued.outcome.converged) << continued.outcome.failure;

  // Every variable of the bed, the outlet flows among them: a flow against
  // the total flow's 1e-12 where it is that small.
  double total = 0.0;
  for (double f : r.outlet->flows) total += f;
  ASSERT_EQ(r.x.size(), continued.x.size());
  double worst = 0.0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < r.x.size(); ++i) {
    const double d = relative(r.x[i], continued.x[i], 1e-12 * total);
    if (d > worst) worst = d, at = i;
  }
  EXPECT_LE(worst, 1e-9) << "X(" << at + 1 << "): " << r.x[at] << " against " << continued.x[at];

  // The outlet figures, recomputed from the continued solution's last point
  // by the layout's own positions.
  const LoadedCase loaded = reactor_at(c.point);
  const BedLayout layout = lay_out_bed(*loaded.bed, {});
  const StagePositions& last = layout.stages.back();
  for (std::size_t k = 0; k < r.outlet->liquid.size(); ++k)
    EXPECT_LE(relative(r.outlet->liquid[k],
                       continued.x[static_cast<std::size_t>(last.block - 1 + kLiquidMass - 1) + k],
                       1e-300),
              1e-9)
        << "V(" << kLiquidMass + static_cast<int>(k) << ")";
}

INSTANTIATE_TEST_SUITE_P(ReactorPoints, MarchingStart,
                         testing::Values(Failing{{150.0, 640.589}, 640.0},
                                         Failing{{150.0, 641.209}, 642.0},
                                         Failing{{130.0, 626.130653}, 626.5},
                                         Failing{{130.0, 643.216080}, 643.718593},
                                         Failing{{140.0, 628.140704}, 626.633166},
                                         Failing{{140.0, 642.713568}, 643.216080},
                                         // 66 elements: the march takes two a step.
                                         Failing{{150.0, 628.0, 22}, 629.0}));

// Where the feed start's Newton converges, the bed is its result: the same
// X and the same history, bit for bit, and no warning of the fallback.
TEST(MarchingStart, NotTakenWhereTheFeedStartConverges) {
  for (const Point p : {Point{150.0, 640.0}, Point{150.0, 650.0}, Point{130.0, 626.5}}) {
    SCOPED_TRACE(std::to_string(p.kelvin) + " K at " + std::to_string(p.bar) + " bar");
    const BedResult r = solve_at(p);
    ASSERT_TRUE(r.converged) << r.failure;
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    const Direct d = newton_from(p, {});
    ASSERT_TRUE(d.outcome.converged);
    ASSERT_EQ(r.history.size(), d.outcome.history.size());
    for (std::size_t k = 0; k < r.history.size(); ++k)
      EXPECT_EQ(r.history[k].scaled_residual, d.outcome.history[k].scaled_residual);
    EXPECT_EQ(r.x, d.x);
  }
}

// With too few iterations for the Newtons (the feed start's needs 10 here,
// an element's more than 3 along the catalyst) both fail, the bed fails, its reason naming
// the feed start's failure and the group where the march stopped.
TEST(MarchingStart, AFailedMarchFailsTheBedNamingBoth) {
  const LoadedCase loaded = reactor_at({150.0, 640.0});
  SolveOptions options;
  options.newton.max_iterations = 3;
  const BedResult r = solve_bed(*loaded.bed, bed_fixture::callbacks(loaded.c), options);
  EXPECT_FALSE(r.converged);
  EXPECT_FALSE(r.outlet.has_value());
  EXPECT_NE(r.failure.find("the Newton from the feed start failed (no convergence in 3 iterations"),
            std::string::npos)
      << r.failure;
  EXPECT_NE(r.failure.find("the marching start failed too: its step "), std::string::npos)
      << r.failure;
  EXPECT_NE(r.failure.find("(stage "), std::string::npos) << r.failure;
  EXPECT_FALSE(marched(r));
}

// A bed with a design target whose Newton fails from the feed solves the
// plain bed first; that solve marches when its own Newton fails (here both
// are held to 5 iterations, fewer than either needs from the feed), and the
// bed says so among its warnings, meeting the target.
TEST(MarchingStart, ADesignTargetsPlainFirstSolveMarchesToo) {
  const LoadedCase loaded = reactor_at({150.0, 640.0});
  SolveOptions options;
  options.newton.max_iterations = 5;
  options.held_targets = {make_target("heavy_conversion", 0.7, "bed.temperature", *loaded.bed)};
  const BedResult r = solve_bed(*loaded.bed, bed_fixture::callbacks(loaded.c), options);
  ASSERT_TRUE(r.converged) << r.failure;
  ASSERT_EQ(r.held_targets.size(), 1u);
  EXPECT_NEAR(r.held_targets[0].achieved, 0.7, 1e-9);
  EXPECT_TRUE(std::any_of(r.warnings.begin(), r.warnings.end(), [](const std::string& w) {
    return w.rfind(
               "the plain bed: the Newton from the feed start failed after 5 iterations; "
               "solved by marching",
               0) == 0;
  })) << testing::PrintToString(r.warnings);
}

}  // namespace
}  // namespace hcrhost::bed
