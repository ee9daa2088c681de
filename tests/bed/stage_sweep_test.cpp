// The stage-by-stage sweep (bed/stage_sweep_lu.h) against KLU on the whole
// matrix: the bed's solutions agree to rounding at every stage count, with
// extra components and a shuffled layout, in the same Newton iterations;
// a linear solve leaves a residual at rounding; singular systems are
// reported as KLU reports them; a pattern that is not block
// lower-triangular by its groups is solved whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bed/quantities.h"
#include "bed/scheme.h"
#include "bed/solve.h"
#include "bed/stage_sweep_lu.h"
#include "bed/system.h"
#include "bed_fixture.h"

namespace hcrhost::bed {
namespace {

using json = nlohmann::json;

struct SweepCase {
  const char* name;
  std::int64_t stages;
  bool extra_component;
  int shuffle;
  Scheme scheme = kDefaultScheme;
  // examples/vgo_reactor.json at its own elements (energy balance, quench,
  // pressure drop: the quench's mixing rows read the bed before them).
  bool reactor = false;
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class StageSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(StageSweep, SolvesTheBedAsKluDoesInTheSameIterations) {
  const SweepCase& t = GetParam();
  Case c = t.reactor ? load_case(HCRHOST_REACTOR_EXAMPLE).c : bed_fixture::example_case();
  json bed = t.reactor ? *c.bed : bed_fixture::example_bed();
  bed["scheme"] = scheme_info(t.scheme).key;
  if (t.extra_component) {
    // Reaction 11 forms extra component 98 in place of component 44.
    bed["molecular_weights"]["98"] = 254.50356;
    json& forms = bed["reactions"][4]["forms"];
    forms.erase("44");
    forms["98"] = 1;
  }
  const BedInput bed_input =
      t.reactor ? bed_fixture::bed_input(bed, c) : bed_fixture::bed_input(bed, c, t.stages);
  SolveOptions options;
  options.layout.shuffle = t.shuffle;
  options.newton.solver = LinearSolver::klu;
  const BedResult klu = solve_bed(bed_input, bed_fixture::callbacks(c), options);
  options.newton.solver = LinearSolver::stage_sweep;
  const BedResult sweep = solve_bed(bed_input, bed_fixture::callbacks(c), options);
  ASSERT_TRUE(klu.converged) << klu.failure;
  ASSERT_TRUE(klu.outlet);
  ASSERT_TRUE(sweep.converged) << sweep.failure;
  EXPECT_EQ(sweep.history.size(), klu.history.size());
  ASSERT_EQ(sweep.x.size(), klu.x.size());
  // The outlet's quantities, each against itself; the outlet's flows
  // against the largest of them (a flow a million times smaller than the
  // largest carries the rounding of the balances it closes).
  const auto a = quantity_values(*sweep.outlet), b = quantity_values(*klu.outlet);
  // The mass closure is a fraction at rounding (about 1e-16), compared
  // as it is.
  double worst = 0.0;
  for (std::size_t q = 0; q < a.size(); ++q) {
    const bool closure = static_cast<OutletQuantity>(q) == OutletQuantity::mass_closure;
    worst = std::max(worst, std::abs(a[q] - b[q]) / (closure ? 1.0 : std::abs(b[q])));
  }
  const std::vector<double>& fa = sweep.profile.back().flows;
  const std::vector<double>& fb = klu.profile.back().flows;
  const double largest = *std::max_element(fb.begin(), fb.end());
  double flows = 0.0;
  for (std::size_t j = 0; j < fa.size(); ++j)
    flows = std::max(flows, std::abs(fa[j] - fb[j]) / largest);
  EXPECT_LE(worst, 1e-12);
  EXPECT_LE(flows, 1e-12);
  RecordProperty("outlet_difference", std::to_string(worst));
  EXPECT_TRUE(sweep.others_untouched);
  // Every stage's diagonal block shares the symbolic analysis; the solve
  // still sees the same block-triangular form within each stage.
  EXPECT_EQ(sweep.statistics.linear_solver, linear_solver_name(LinearSolver::stage_sweep));
  EXPECT_GT(sweep.statistics.diagonal_blocks, t.stages);
}

INSTANTIATE_TEST_SUITE_P(
    Beds, StageSweep,
    testing::Values(SweepCase{"OneStage", 1, false, 0}, SweepCase{"ThreeStages", 3, false, 0},
                    SweepCase{"HundredStages", 100, false, 0},
                    SweepCase{"ThousandStages", 1000, false, 0},
                    SweepCase{"ExtraComponentShuffled", 20, true, 7},
                    SweepCase{"ExtraComponent", 100, true, 0},
                    SweepCase{"EulerTenStages", 10, false, 0, Scheme::backward_euler},
                    SweepCase{"EulerThousandStages", 1000, false, 0, Scheme::backward_euler},
                    SweepCase{"Radau2TwentyStages", 20, false, 3, Scheme::radau2},
                    SweepCase{"Radau2ThreeHundredStages", 300, false, 0, Scheme::radau2},
                    SweepCase{"Reactor", 0, false, 0, kDefaultScheme, true},
                    SweepCase{"ReactorEuler", 0, false, 0, Scheme::backward_euler, true}),
    [](const testing::TestParamInfo<SweepCase>& i) { return std::string(i.param.name); });

// The reactor's groups for the sweep: every entry lies in a column of its
// row's group or an earlier one (the registry's placement leaves the
// quench's mixing rows shared, reading the bed before them), each group is
// square, and there is one group per element and the shared one.
TEST(StageSweepGroups, PlaceTheReactorsQuenchesBetweenItsBeds) {
  const Case c = load_case(HCRHOST_REACTOR_EXAMPLE).c;
  const BedInput bed_input = bed_fixture::bed_input(*c.bed, c);
  const BedLayout layout = lay_out_bed(bed_input);
  const BedSystem system(bed_input, layout, bed_fixture::callbacks(c), SolveOptions{}.extra_blocks);
  const SparsePattern& p = system.pattern();
  const auto above = [&](const SweepGroups& g) {
    int count = 0;
    for (int col = 0; col < p.size; ++col)
      for (int k = p.starts[static_cast<std::size_t>(col)];
           k < p.starts[static_cast<std::size_t>(col) + 1]; ++k)
        count += g.of_row[static_cast<std::size_t>(p.rows[static_cast<std::size_t>(k)])] <
                 g.of_unknown[static_cast<std::size_t>(col)];
    return count;
  };
  const SweepGroups registry = sweep_groups(system);
  EXPECT_GT(above(registry), 0);
  const SweepGroups placed = place_shared_rows(p, registry);
  EXPECT_EQ(above(placed), 0);
  std::vector<int> rows(static_cast<std::size_t>(bed_input.stages) + 1), unknowns(rows.size());
  for (std::size_t i = 0; i < placed.of_row.size(); ++i) {
    ++rows.at(static_cast<std::size_t>(placed.of_row[i]));
    ++unknowns.at(static_cast<std::size_t>(placed.of_unknown[i]));
  }
  EXPECT_EQ(rows, unknowns);
  for (int r : rows) EXPECT_GT(r, 0);
}

// The bed's Jacobian at a point away from the start, its system and groups.
struct BedMatrix {
  BedInput bed_input = bed_fixture::example_bed_input(12);
  BedLayout layout = lay_out_bed(bed_input.components, bed_input.reactions.size(), bed_input.stages,
                                 {.shuffle = 3});
  BedSystem system{bed_input, layout, bed_fixture::callbacks(bed_fixture::example_case())};
  std::vector<double> values;
  BedMatrix() {
    Eigen::VectorXd u = system.start();
    for (int k = 0; k < u.size(); ++k) u[k] *= 1.0 + 0.03 * std::sin(1.0 + k);
    system.jacobian(u, values);
  }
  // A x, from the pattern.
  Eigen::VectorXd times(const Eigen::VectorXd& x) const {
    const SparsePattern& p = system.pattern();
    Eigen::VectorXd y = Eigen::VectorXd::Zero(p.size);
    for (int c = 0; c < p.size; ++c)
      for (int k = p.starts[static_cast<std::size_t>(c)];
           k < p.starts[static_cast<std::size_t>(c) + 1]; ++k)
        y[p.rows[static_cast<std::size_t>(k)]] += values[static_cast<std::size_t>(k)] * x[c];
    return y;
  }
};

// The solution of A x = b by a factorisation, and the largest residual of a
// row against the size of that row's terms.
// analyse false: the factorisation's analysis (and what it kept of earlier
// factorisations) is reused.
double scaled_residual(SparseLu& lu, const BedMatrix& m, int iterations = 1, bool analyse = true) {
  const int n = m.system.size();
  if (analyse && !lu.analyse(m.system.pattern())) return HUGE_VAL;
  for (int k = 0; k < iterations; ++k)
    if (!lu.factor(m.values.data())) return HUGE_VAL;
  Eigen::VectorXd b(n);
  for (int i = 0; i < n; ++i) b[i] = std::cos(0.3 * i) * (1.0 + i % 7);
  Eigen::VectorXd x = b;
  if (!lu.solve(x.data())) return HUGE_VAL;
  const Eigen::VectorXd r = m.times(x) - b;
  const SparsePattern& p = m.system.pattern();
  Eigen::VectorXd terms = b.cwiseAbs();
  for (int c = 0; c < n; ++c)
    for (int k = p.starts[static_cast<std::size_t>(c)];
         k < p.starts[static_cast<std::size_t>(c) + 1]; ++k)
      terms[p.rows[static_cast<std::size_t>(k)]] +=
          std::abs(m.values[static_cast<std::size_t>(k)] * x[c]);
  return r.cwiseQuotient(terms).cwiseAbs().maxCoeff();
}

TEST(StageSweepSolve, LeavesAResidualAtRoundingOfTheBedsMatrix) {
  const BedMatrix m;
  auto klu = make_sparse_lu(LinearSolver::klu);
  auto sweep = make_stage_sweep_lu(sweep_groups(m.system));
  const double by_klu = scaled_residual(*klu, m), by_sweep = scaled_residual(*sweep, m, 2);
  RecordProperty("klu", std::to_string(by_klu));
  RecordProperty("sweep", std::to_string(by_sweep));
  EXPECT_LE(by_sweep, std::max(1e-13, 10.0 * by_klu));
  // One fresh factorisation of every group, then one refactorisation.
  EXPECT_EQ(sweep->full_factorisations(), 1);
  EXPECT_EQ(sweep->refactorisations(), 1);
  // Analysed again, it starts afresh and solves as the first time.
  EXPECT_EQ(scaled_residual(*sweep, m, 2), by_sweep);
  EXPECT_EQ(sweep->full_factorisations(), 1);
}

// A sweep whose groups are given other pivots by the next matrix (the
// values spread over six orders of magnitude, so that partial pivoting
// turns the first pivots down) solves it as well as KLU does: its solve
// follows each group's new pivots, not those it solved with before.
TEST(StageSweepSolve, FollowsNewPivotsOfTheNextMatrix) {
  const BedMatrix first;
  BedMatrix next;
  for (std::size_t k = 0; k < next.values.size(); ++k)
    next.values[k] *= std::pow(10.0, 3.0 * std::sin(7.3 * static_cast<double>(k)));
  auto sweep = make_stage_sweep_lu(sweep_groups(first.system));
  auto klu = make_sparse_lu(LinearSolver::klu);
  ASSERT_LE(scaled_residual(*sweep, first), std::max(1e-13, 10.0 * scaled_residual(*klu, first)));
  ASSERT_EQ(sweep->full_factorisations(), 1);
  const double by_sweep = scaled_residual(*sweep, next, 1, false);
  const double by_klu = scaled_residual(*klu, next);
  RecordProperty("klu", std::to_string(by_klu));
  RecordProperty("sweep", std::to_string(by_sweep));
  EXPECT_EQ(sweep->full_factorisations(), 2);
  EXPECT_LE(by_sweep, std::max(1e-13, 10.0 * by_klu));
}

// What each factorisation says of a matrix: the analysis, the
// factorisation, and whether the solve of a right-hand side of ones comes
// out finite.
struct Verdict {
  bool analysed = false, factored = false, finite = false;
  std::string error;
};
Verdict verdict(SparseLu& lu, const SparsePattern& p, const std::vector<double>& values) {
  Verdict v;
  v.analysed = lu.analyse(p);
  if (v.analysed) v.factored = lu.factor(values.data());
  if (v.factored) {
    Eigen::VectorXd b = Eigen::VectorXd::Ones(p.size);
    v.finite = lu.solve(b.data()) && b.allFinite();
  }
  v.error = v.analysed && v.factored ? "" : lu.error();
  return v;
}

TEST(StageSweepSolve, ReportsASingularOrNonFiniteBedMatrixAsKluDoes) {
  BedMatrix m;
  const SparsePattern& p = m.system.pattern();
  // A column of stage 5 (its first unknown) all zero: singular; a NaN in
  // another; an infinite value.
  const int column = m.system.unknown_at(m.layout.stages[4].flows);
  for (const double poison : {0.0, std::nan(""), HUGE_VAL}) {
    std::vector<double> values = m.values;
    for (int k = p.starts[static_cast<std::size_t>(column)];
         k < p.starts[static_cast<std::size_t>(column) + 1]; ++k)
      values[static_cast<std::size_t>(k)] = poison;
    auto klu = make_sparse_lu(LinearSolver::klu);
    auto sweep = make_stage_sweep_lu(sweep_groups(m.system));
    const Verdict a = verdict(*klu, p, values), b = verdict(*sweep, p, values);
    EXPECT_TRUE(b.analysed);
    if (poison == 0.0) {
      // Singular: the same failure in the same words.
      EXPECT_FALSE(a.factored);
      EXPECT_FALSE(b.factored);
      EXPECT_EQ(b.error, a.error);
      EXPECT_EQ(b.error, "the Jacobian is singular");
    } else {
      // Not finite: neither gives a finite solution (the Newton stops
      // before, naming the entry).
      EXPECT_FALSE(a.factored && a.finite) << poison;
      EXPECT_FALSE(b.factored && b.finite) << poison;
    }
  }
}

// Hand-made 3 x 3 systems, rows and unknowns 0 in group 0, 1 and 2 in
// group 1.
SparsePattern pattern(std::vector<int> starts, std::vector<int> rows) {
  SparsePattern p;
  p.size = static_cast<int>(starts.size()) - 1;
  p.starts = std::move(starts);
  p.rows = std::move(rows);
  return p;
}
const SweepGroups kTwoGroups{{0, 1, 1}, {0, 1, 1}};

TEST(StageSweepSolve, ReportsAStructurallySingularBlockAsKluDoes) {
  // Column 2 has no entry: rank 2.
  const SparsePattern p = pattern({0, 2, 3, 3}, {0, 1, 2});
  const std::vector<double> values{1.0, 2.0, 3.0};
  auto klu = make_sparse_lu(LinearSolver::klu);
  auto sweep = make_stage_sweep_lu(kTwoGroups);
  const Verdict a = verdict(*klu, p, values), b = verdict(*sweep, p, values);
  EXPECT_FALSE(a.analysed);
  EXPECT_FALSE(b.analysed);
  EXPECT_EQ(b.error, a.error);
  EXPECT_EQ(b.error, "the Jacobian is structurally singular");
}

TEST(StageSweepSolve, SolvesAPatternThatDoesNotSplitByItsGroupsWhole) {
  // [[2, 1, 0], [1, 4, 1], [0, 1, 3]]: row 0 couples to unknown 1 of the
  // later group. Solution of A x = (3, 6, 4): x = (1, 1, 1).
  for (const bool splits : {false, true}) {
    const SparsePattern p = splits ? pattern({0, 2, 4, 6}, {0, 1, 1, 2, 1, 2})
                                   : pattern({0, 2, 5, 7}, {0, 1, 0, 1, 2, 1, 2});
    const std::vector<double> values = splits
                                           ? std::vector<double>{2.0, 1.0, 4.0, 1.0, 1.0, 3.0}
                                           : std::vector<double>{2.0, 1.0, 1.0, 4.0, 1.0, 1.0, 3.0};
    std::vector<double> b =
        splits ? std::vector<double>{2.0, 6.0, 4.0} : std::vector<double>{3.0, 6.0, 4.0};
    auto sweep = make_stage_sweep_lu(kTwoGroups);
    ASSERT_TRUE(sweep->analyse(p)) << sweep->error();
    ASSERT_TRUE(sweep->factor(values.data())) << sweep->error();
    ASSERT_TRUE(sweep->solve(b.data()));
    for (double v : b) EXPECT_NEAR(v, 1.0, 1e-15) << splits;
    // Whole: KLU's own block form of the 3 x 3 matrix.
    EXPECT_EQ(sweep->diagonal_blocks(), splits ? 2 : 1);
  }
}

}  // namespace
}  // namespace hcrhost::bed
