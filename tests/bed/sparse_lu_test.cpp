// The bed's whole-matrix KLU with a zero-free diagonal handed to it
// (bed/sparse_lu.h, bed/stage_sweep_lu.h): where KLU's own search for one
// is kept (backward Euler), and where its own diagonal is handed back, the
// factorisation is KLU's to the bit; where
// the groups' transversal replaces it (collocation at many elements), the
// answer is KLU's without it to rounding; the groups' transversal is a
// perfect matching within each group, and none where a group cannot have
// one.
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

// The example bed's Jacobian at a point away from the start.
struct Matrix {
  BedInput bed_input;
  BedLayout layout;
  BedSystem system;
  std::vector<double> values;
  Matrix(std::int64_t stages, Scheme scheme)
      : bed_input(bed_fixture::example_bed_input(stages, scheme)),
        layout(
            lay_out_bed(bed_input.components, bed_input.reactions.size(), point_count(bed_input))),
        system(bed_input, layout, bed_fixture::callbacks(bed_fixture::example_case())) {
    Eigen::VectorXd u = system.start();
    for (int k = 0; k < u.size(); ++k) u[k] *= 1.0 + 0.03 * std::sin(1.0 + k);
    system.jacobian(u, values);
  }
};

// The solution of A x = b for b_i = cos(0.3 i) (1 + i mod 7), the b of
// scaled_residual.
Eigen::VectorXd solution(SparseLu& lu, const Matrix& m) {
  const int n = m.system.size();
  EXPECT_TRUE(lu.analyse(m.system.pattern())) << lu.error();
  EXPECT_TRUE(lu.factor(m.values.data())) << lu.error();
  Eigen::VectorXd x(n);
  for (int i = 0; i < n; ++i) x[i] = std::cos(0.3 * i) * (1.0 + i % 7);
  EXPECT_TRUE(lu.solve(x.data()));
  return x;
}

// The largest residual of A x = b, row by row against the size of that
// row's terms.
double scaled_residual(const Matrix& m, const Eigen::VectorXd& x) {
  const SparsePattern& p = m.system.pattern();
  Eigen::VectorXd r(p.size), terms(p.size);
  for (int i = 0; i < p.size; ++i) r[i] = terms[i] = std::cos(0.3 * i) * (1.0 + i % 7);
  terms = terms.cwiseAbs();
  for (int c = 0; c < p.size; ++c)
    for (int k = p.starts[static_cast<std::size_t>(c)];
         k < p.starts[static_cast<std::size_t>(c) + 1]; ++k) {
      const double term = m.values[static_cast<std::size_t>(k)] * x[c];
      r[p.rows[static_cast<std::size_t>(k)]] -= term;
      terms[p.rows[static_cast<std::size_t>(k)]] += std::abs(term);
    }
  return r.cwiseQuotient(terms).cwiseAbs().maxCoeff();
}

// The whole-matrix KLU with the groups' transversal, as make_bed_lu makes
// it, counting the calls of the transversal.
std::unique_ptr<SparseLu> klu_with_groups(const BedSystem& system, int& calls) {
  return make_sparse_lu(LinearSolver::klu,
                        [groups = sweep_groups(system), &calls](const SparsePattern& p) {
                          ++calls;
                          return group_transversal(p, groups);
                        });
}

struct LuCase {
  const char* name;
  std::int64_t stages;
  Scheme scheme;
  bool own_search_kept;  // KLU's own search within its budget
};
void PrintTo(const LuCase& c, std::ostream* os) { *os << c.name; }

class HandedTransversal : public testing::TestWithParam<LuCase> {};

TEST_P(HandedTransversal, SolvesAsKluAloneDoes) {
  const LuCase& t = GetParam();
  const Matrix m(t.stages, t.scheme);
  int calls = 0;
  auto handed = klu_with_groups(m.system, calls);
  auto alone = make_sparse_lu(LinearSolver::klu);
  const Eigen::VectorXd a = solution(*handed, m), b = solution(*alone, m);
  EXPECT_EQ(calls, t.own_search_kept ? 0 : 1);
  // The block form is the matrix's own (its strongly connected components
  // do not depend on the diagonal chosen).
  EXPECT_EQ(handed->diagonal_blocks(), alone->diagonal_blocks());
  if (t.own_search_kept) {
    // KLU's own analysis: the same factors, the same solution to the bit.
    EXPECT_EQ(handed->factor_nonzeros(), alone->factor_nonzeros());
    for (int i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
  } else {
    // Another diagonal, another elimination order within the blocks: a
    // residual at rounding as small as KLU's alone, and so the same
    // solution to rounding amplified by the matrix's condition (this
    // point away from the solution is poorly conditioned: 6e-12 at 40
    // elements).
    const double by_handed = scaled_residual(m, a), by_alone = scaled_residual(m, b);
    RecordProperty("residuals", std::to_string(by_handed) + " " + std::to_string(by_alone));
    EXPECT_LE(by_handed, std::max(1e-14, 10.0 * by_alone));
    const double worst = (a - b).cwiseAbs().maxCoeff() / b.cwiseAbs().maxCoeff();
    RecordProperty("difference", std::to_string(worst));
    EXPECT_LE(worst, 1e-10);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Beds, HandedTransversal,
    testing::Values(LuCase{"EulerThreeStages", 3, Scheme::backward_euler, true},
                    LuCase{"EulerThousandStages", 1000, Scheme::backward_euler, true},
                    LuCase{"Radau3OneElement", 1, Scheme::radau3, false},
                    LuCase{"Radau3FortyElements", 40, Scheme::radau3, false},
                    LuCase{"Radau2SixtyElements", 60, Scheme::radau2, false}),
    [](const testing::TestParamInfo<LuCase>& i) { return std::string(i.param.name); });

TEST(HandedTransversal, KlusOwnDiagonalHandedBackGivesKlusFactorisation) {
  // Beyond the budget of KLU's own search: its unlimited search's diagonal
  // handed back in its column order gives the very analysis and factors
  // of KLU alone, to the bit.
  const Matrix m(40, Scheme::radau3);
  int calls = 0;
  auto handed = make_sparse_lu(LinearSolver::klu, [&calls](const SparsePattern& p) {
    ++calls;
    return klu_transversal(p);
  });
  auto alone = make_sparse_lu(LinearSolver::klu);
  const Eigen::VectorXd a = solution(*handed, m), b = solution(*alone, m);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(handed->diagonal_blocks(), alone->diagonal_blocks());
  EXPECT_EQ(handed->factor_nonzeros(), alone->factor_nonzeros());
  for (int i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
  // Analysed again, it starts afresh (a fresh factorisation) and solves
  // as the first time.
  const Eigen::VectorXd again = solution(*handed, m);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(handed->full_factorisations(), 2);
  for (int i = 0; i < a.size(); ++i) ASSERT_EQ(again[i], a[i]) << i;
}

TEST(GroupTransversal, MatchesEveryRowToAnUnknownOfItsGroupWithAnEntry) {
  const Matrix m(30, Scheme::radau3);
  const SparsePattern& p = m.system.pattern();
  const SweepGroups groups = sweep_groups(m.system);
  const std::vector<int> match = group_transversal(p, groups);
  ASSERT_EQ(match.size(), static_cast<std::size_t>(p.size));
  std::vector<int> taken(match.size(), 0);
  for (int i = 0; i < p.size; ++i) {
    const int c = match[static_cast<std::size_t>(i)];
    ASSERT_GE(c, 0);
    ASSERT_LT(c, p.size);
    ++taken[static_cast<std::size_t>(c)];
    EXPECT_EQ(groups.of_unknown[static_cast<std::size_t>(c)],
              groups.of_row[static_cast<std::size_t>(i)]);
    const auto first = p.rows.begin() + p.starts[static_cast<std::size_t>(c)];
    const auto last = p.rows.begin() + p.starts[static_cast<std::size_t>(c) + 1];
    EXPECT_TRUE(std::binary_search(first, last, i)) << "row " << i << ", column " << c;
  }
  EXPECT_EQ(std::count(taken.begin(), taken.end(), 1), p.size);
}

TEST(GroupTransversal, GivesNoneWhereAGroupCannotHaveOne) {
  // 3 x 3, row and unknown 0 in group 0, 1 and 2 in group 1:
  // [[2, 0, 0], [1, 4, 1], [0, 1, 3]] has one; with column 2 empty the
  // second group's block is structurally singular; with row 2 in group 0
  // the groups' blocks are not square.
  SparsePattern full;
  full.size = 3;
  full.starts = {0, 2, 4, 6};
  full.rows = {0, 1, 1, 2, 1, 2};
  SparsePattern singular = full;
  singular.starts = {0, 2, 4, 4};
  singular.rows = {0, 1, 1, 2};
  const SweepGroups two{{0, 1, 1}, {0, 1, 1}}, lopsided{{0, 1, 0}, {0, 1, 1}};
  const std::vector<int> match = group_transversal(full, two);
  ASSERT_EQ(match.size(), 3u);
  EXPECT_EQ(match[0], 0);
  EXPECT_TRUE((match[1] == 1 && match[2] == 2) || (match[1] == 2 && match[2] == 1));
  EXPECT_TRUE(group_transversal(singular, two).empty());
  EXPECT_TRUE(group_transversal(full, lopsided).empty());
  // And KLU, handed none, reports the structurally singular one as alone.
  int calls = 0;
  auto lu = make_sparse_lu(LinearSolver::klu, [&](const SparsePattern& p) {
    ++calls;
    return group_transversal(p, two);
  });
  EXPECT_FALSE(lu->analyse(singular));
  EXPECT_EQ(lu->error(), "the Jacobian is structurally singular");
  EXPECT_EQ(calls, 1);
}

// The whole bed at many elements: the default LU (the groups' transversal
// handed to KLU) against the stage-by-stage sweep, an independent
// factorisation of the same groups, in the same Newton iterations.
TEST(HandedTransversal, SolvesTheBedAtManyElementsAsTheSweepDoes) {
  const Case& c = bed_fixture::example_case();
  const BedInput bed_input = bed_fixture::example_bed_input(60, Scheme::radau3);
  SolveOptions options;
  const BedResult klu = solve_bed(bed_input, bed_fixture::callbacks(c), options);
  options.newton.solver = LinearSolver::stage_sweep;
  const BedResult sweep = solve_bed(bed_input, bed_fixture::callbacks(c), options);
  ASSERT_TRUE(klu.converged) << klu.failure;
  ASSERT_TRUE(sweep.converged) << sweep.failure;
  ASSERT_TRUE(klu.outlet && sweep.outlet);
  EXPECT_EQ(klu.history.size(), sweep.history.size());
  const auto a = quantity_values(*klu.outlet), b = quantity_values(*sweep.outlet);
  for (std::size_t q = 0; q < a.size(); ++q) {
    const bool closure = static_cast<OutletQuantity>(q) == OutletQuantity::mass_closure;
    EXPECT_LE(std::abs(a[q] - b[q]), 1e-12 * (closure ? 1.0 : std::abs(b[q]))) << q;
  }
}

}  // namespace
}  // namespace hcrhost::bed
