// A specified bed solved with the plain bed's factorisation and the
// design targets' rows as its border (bed/sparse_lu.h) against the same bed
// solved with the whole specified matrix factorised: the same Newton, so
// the same iteration count and the same solution to rounding; and the
// bordered solver on small matrices against their dense solution, the
// ill-conditioned border handed to the whole-matrix solver.
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <algorithm>
#include <cmath>

#include "bed/design_target.h"
#include "bed/quantities.h"
#include "bed/sensitivity.h"
#include "bed/solve.h"
#include "bed/sparse_lu.h"
#include "bed_fixture.h"

namespace hcrhost::bed {
namespace {

struct Design {
  const char* quantity;
  const char* freed;
  double start_factor;  // the freed input's case value times this is the start
};
struct BorderCase {
  const char* name;
  bool reactor;  // examples/vgo_reactor.json, else the worked example's bed
  std::vector<Design> designs;
  // The design targets' rows close a cycle through the bed (the whole
  // specified matrix loses blocks), else they read only upstream of their
  // freed inputs.
  bool coupled = true;
};
void PrintTo(const BorderCase& c, std::ostream* os) { *os << c.name; }

const Case& reactor_case() {
  static const Case c = load_case(HCRHOST_REACTOR_EXAMPLE).c;
  return c;
}

class BorderedSpecifiedSolve : public testing::TestWithParam<BorderCase> {};

// The plain run's value of a quantity: an outlet quantity, the reactor's
// WABT or a bed's inlet temperature (beds[b].inlet_temperature).
double plain_value(const BedResult& r, const std::string& key) {
  if (key == "wabt") return r.wabt;
  if (key.rfind("beds[", 0) == 0)
    return r.beds[static_cast<std::size_t>(key[5] - '0')].inlet_temperature;
  return quantity_value(*quantity_named(key), *r.outlet);
}

TEST_P(BorderedSpecifiedSolve, IsTheWholeMatrixNewtonToRounding) {
  const BorderCase& t = GetParam();
  const BedInput plain = t.reactor ? bed_fixture::bed_input(*reactor_case().bed, reactor_case())
                                   : bed_fixture::example_bed_input();
  const Callbacks callbacks =
      bed_fixture::callbacks(t.reactor ? reactor_case() : bed_fixture::example_case());
  // The targets from the plain bed by the whole-matrix KLU, the
  // factorisation of the specified solves below (bed/stage_sweep_lu.h,
  // bed_solver): a target from the sweep differs in its last bits, and
  // where the last correction of a case lands at its tolerance that moves
  // one of the two Newtons by an iteration.
  SolveOptions by_klu;
  by_klu.newton.solver = LinearSolver::klu;
  const BedResult reference = solve_bed(plain, callbacks, by_klu);
  ASSERT_TRUE(reference.converged) << reference.failure;
  SolveOptions bordered;
  BedInput moved = plain;
  for (const Design& d : t.designs) {
    const Target s = make_target(d.quantity, plain_value(reference, d.quantity), d.freed, plain);
    set_parameter(moved, s.freed, parameter_value(plain, s.freed) * d.start_factor);
    bordered.held_targets.push_back(s);
  }
  SolveOptions whole = bordered;
  whole.bordered = false;
  const BedResult a = solve_bed(moved, callbacks, bordered);
  const BedResult b = solve_bed(moved, callbacks, whole);
  ASSERT_TRUE(a.converged) << a.failure;
  ASSERT_TRUE(b.converged) << b.failure;
  EXPECT_EQ(a.history.size(), b.history.size());
  EXPECT_EQ(a.warnings, b.warnings);
  // The block form of the plain bed is kept: smaller factors where the
  // whole specified matrix loses blocks, the same ones elsewhere.
  if (t.coupled) {
    EXPECT_LT(a.statistics.factor_nonzeros, b.statistics.factor_nonzeros);
    EXPECT_GT(a.statistics.diagonal_blocks, b.statistics.diagonal_blocks);
  } else {
    EXPECT_EQ(a.statistics.factor_nonzeros, b.statistics.factor_nonzeros);
    EXPECT_EQ(a.statistics.diagonal_blocks, b.statistics.diagonal_blocks);
  }
  ASSERT_EQ(a.x.size(), b.x.size());
  for (std::size_t i = 0; i < a.x.size(); ++i)
    EXPECT_LE(std::abs(a.x[i] - b.x[i]), 1e-10 * std::max(std::abs(b.x[i]), 1e-300))
        << "X(" << i + 1 << ") " << a.x[i] << " against " << b.x[i];
  for (std::size_t k = 0; k < a.held_targets.size(); ++k)
    EXPECT_NEAR(a.held_targets[k].achieved, a.held_targets[k].target,
                1e-8 * std::abs(a.held_targets[k].target));
}

INSTANTIATE_TEST_SUITE_P(
    Example, BorderedSpecifiedSolve,
    testing::Values(
        BorderCase{"BedHeavyConversionByTemperature",
                   false,
                   {{"heavy_conversion", "bed.temperature", 0.99}}},
        BorderCase{"BedSulfurByCatalyst", false, {{"sulfur_wt_pct", "bed.catalyst_amount", 1.3}}},
        BorderCase{"BedHeavyConversionByMultiplier",
                   false,
                   {{"heavy_conversion", "reactions[4].multiplier", 1.3}}},
        BorderCase{"ReactorHeavyConversionByTemperature",
                   true,
                   {{"heavy_conversion", "bed.temperature", 0.99}}},
        BorderCase{"ReactorWabtByTemperature", true, {{"wabt", "bed.temperature", 1.01}}},
        BorderCase{"ReactorInletByQuenchFlow",
                   true,
                   {{"beds[1].inlet_temperature", "bed.quench[0].flow", 0.8}}},
        BorderCase{"ReactorInletByQuenchTemperature",
                   true,
                   {{"beds[2].inlet_temperature", "bed.quench[1].temperature", 1.1}},
                   false},
        BorderCase{"ReactorTwoInletsByTwoQuenches",
                   true,
                   {{"beds[1].inlet_temperature", "bed.quench[0].flow", 1.1},
                    {"beds[2].inlet_temperature", "bed.quench[1].flow", 0.8}}}));

// A dense 3 x 3 J whose last row replaced the unit row of column 0: the
// bordered solve against Eigen's dense LU of J, and whether the whole-matrix
// solver was made (an A singular where J is not; a border that cancels to a
// relative 1e-11, J nearly singular along the freed column).
struct SmallCase {
  const char* name;
  double j[3][3];
  bool whole;  // the whole-matrix solver takes the factorisation
};
void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

class BorderedSmall : public testing::TestWithParam<SmallCase> {};

TEST_P(BorderedSmall, SolvesAsTheDenseLuDoes) {
  const SmallCase& t = GetParam();
  SparsePattern p{3, {0, 3, 6, 9}, {0, 1, 2, 0, 1, 2, 0, 1, 2}};
  std::vector<double> values;
  Eigen::Matrix3d dense;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      values.push_back(t.j[r][c]);
      dense(r, c) = t.j[r][c];
    }
  int made = 0;
  auto lu = make_bordered_lu(
      make_sparse_lu(LinearSolver::klu),
      [&made] {
        ++made;
        return make_sparse_lu(LinearSolver::klu);
      },
      Border{{2}, {0}});
  ASSERT_TRUE(lu->analyse(p)) << lu->error();
  ASSERT_TRUE(lu->factor(values.data())) << lu->error();
  EXPECT_EQ(made, t.whole ? 1 : 0);
  const Eigen::Vector3d b(1.0, -2.0, 0.5);
  Eigen::Vector3d x = b;
  ASSERT_TRUE(lu->solve(x.data())) << lu->error();
  // Residuals at rounding against the size of J x's terms.
  const Eigen::Vector3d terms = dense.cwiseAbs() * x.cwiseAbs() + b.cwiseAbs();
  EXPECT_LE(((dense * x - b).cwiseQuotient(terms)).cwiseAbs().maxCoeff(), 1e-14);
  if (!t.whole) {
    EXPECT_LE((x - dense.partialPivLu().solve(b)).cwiseAbs().maxCoeff(), 1e-14);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Small, BorderedSmall,
    testing::Values(SmallCase{"Conditioned", {{2, 1, 0}, {1, 3, 1}, {1, 1, 1}}, false},
                    SmallCase{"PlainSingular", {{1, 0, 0}, {0, 1, 1}, {0, 1, 2}}, true},
                    SmallCase{"BorderCancels", {{2, 1, 0}, {1, 3, 1}, {3, 4, 1 + 1e-11}}, true}));

}  // namespace
}  // namespace hcrhost::bed
