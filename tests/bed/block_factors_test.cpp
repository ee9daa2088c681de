// The compact factors (bed/block_factors.h) against KLU itself, on the bed's
// whole Jacobian (block-triangular form, blocks of one and blocks of many,
// entries above the blocks) by each scheme: after a fresh factorisation by
// KLU, a refactorisation with new values gives klu_refactor's factors and
// pivot ratio, and a solve klu_solve's solution, bit for bit; a zero pivot
// is refused.
#include "bed/block_factors.h"

#include <gtest/gtest.h>
#include <klu.h>

#include <cmath>
#include <cstring>

#include "bed/scheme.h"
#include "bed/system.h"
#include "bed_fixture.h"

namespace hcrhost::bed {
namespace {

struct Bed {
  BedInput bed_input;
  BedLayout layout;
  BedSystem system;
  Eigen::VectorXd start;
  Bed(std::int64_t stages, Scheme scheme)
      : bed_input(bed_fixture::example_bed_input(stages, scheme)),
        layout(
            lay_out_bed(bed_input.components, bed_input.reactions.size(), point_count(bed_input))),
        system(bed_input, layout, bed_fixture::callbacks(bed_fixture::example_case())),
        start(system.start()) {}
  // The Jacobian at the start point moved by a wave of the given size.
  std::vector<double> values(double wave) {
    Eigen::VectorXd u = start;
    for (int k = 0; k < u.size(); ++k) u[k] *= 1.0 + wave * std::sin(1.0 + k);
    std::vector<double> v;
    system.jacobian(u, v);
    return v;
  }
};

bool same_bits(const double* a, const double* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

struct SchemeSize {
  Scheme scheme;
  std::int64_t stages;
};
void PrintTo(const SchemeSize& c, std::ostream* os) {
  *os << scheme_info(c.scheme).key << " at " << c.stages << " stages";
}

class BlockFactors : public testing::TestWithParam<SchemeSize> {};

TEST_P(BlockFactors, RefactorAndSolveAreKlusBitForBit) {
  Bed bed(GetParam().stages, GetParam().scheme);
  const SparsePattern& p = bed.system.pattern();
  std::vector<int> starts = p.starts, rows = p.rows;
  const std::vector<double> first = bed.values(0.03), second = bed.values(0.05);
  klu_common common;
  klu_defaults(&common);
  klu_symbolic* symbolic = klu_analyze(p.size, starts.data(), rows.data(), &common);
  ASSERT_NE(symbolic, nullptr);
  std::vector<double> a = first;
  klu_numeric* numeric = klu_factor(starts.data(), rows.data(), a.data(), symbolic, &common);
  ASSERT_NE(numeric, nullptr);
  EXPECT_GT(symbolic->nblocks, 1);
  EXPECT_GT(numeric->nzoff, 0);

  const FactorLayout layout = layout_of(*symbolic, *numeric, starts.data(), rows.data());
  EXPECT_EQ(layout.factor_entries(), static_cast<long>(numeric->lnz) + numeric->unz);
  std::vector<double> mine, klus;
  copy_factors(layout, *numeric, mine);
  ASSERT_EQ(mine.size(), layout.value_count());

  // The same pivots on new values, by KLU and here.
  a = second;
  ASSERT_EQ(klu_refactor(starts.data(), rows.data(), a.data(), symbolic, numeric, &common), 1);
  std::vector<double> work(static_cast<std::size_t>(p.size), 0.0);
  ASSERT_TRUE(refactor(layout, second.data(), mine.data(), work.data()));
  for (double w : work) ASSERT_EQ(w, 0.0);  // left as it came
  copy_factors(layout, *numeric, klus);
  EXPECT_TRUE(same_bits(mine.data(), klus.data(), klus.size()));
  ASSERT_EQ(klu_rcond(symbolic, numeric, &common), 1);
  EXPECT_EQ(pivot_ratio(layout, mine.data()), common.rcond);

  // A right-hand side through KLU's solve and through the steps here.
  std::vector<double> b(static_cast<std::size_t>(p.size));
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::cos(0.3 * static_cast<double>(i)) * 1e3;
  std::vector<double> x(b.size()), by_klu = b;
  ASSERT_EQ(klu_solve(symbolic, numeric, p.size, 1, by_klu.data(), &common), 1);
  const double* scale = mine.data() + layout.scales();
  for (std::size_t k = 0; k < b.size(); ++k)
    x[k] = b[static_cast<std::size_t>(layout.pnum[k])] / scale[k];
  solve_in_place(layout, mine.data(), x.data());
  std::vector<double> solution(b.size());
  for (std::size_t k = 0; k < b.size(); ++k) solution[static_cast<std::size_t>(layout.q[k])] = x[k];
  EXPECT_TRUE(same_bits(solution.data(), by_klu.data(), b.size()));

  klu_free_numeric(&numeric, &common);
  klu_free_symbolic(&symbolic, &common);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, BlockFactors,
    testing::Values(SchemeSize{Scheme::backward_euler, 3}, SchemeSize{Scheme::backward_euler, 40},
                    SchemeSize{Scheme::radau2, 5}, SchemeSize{Scheme::radau3, 12}),
    [](const testing::TestParamInfo<SchemeSize>& i) {
      return std::string(scheme_info(i.param.scheme).key) + "_" + std::to_string(i.param.stages);
    });

TEST(BlockFactorsPivot, AZeroOrSmallPivotIsRefusedAndTheWorkspaceLeftClean) {
  // [[2, 1], [1, 3]] factorised, then refactorised as [[1, 1], [1, 1]]:
  // the second pivot is 1 - 1 * 1 = 0.
  std::vector<int> starts{0, 2, 4}, rows{0, 1, 0, 1};
  std::vector<double> a{2.0, 1.0, 1.0, 3.0};
  klu_common common;
  klu_defaults(&common);
  klu_symbolic* symbolic = klu_analyze(2, starts.data(), rows.data(), &common);
  klu_numeric* numeric = klu_factor(starts.data(), rows.data(), a.data(), symbolic, &common);
  ASSERT_NE(numeric, nullptr);
  const FactorLayout layout = layout_of(*symbolic, *numeric, starts.data(), rows.data());
  std::vector<double> factors;
  copy_factors(layout, *numeric, factors);
  const std::vector<double> singular{1.0, 1.0, 1.0, 1.0};
  std::vector<double> work(2, 0.0);
  EXPECT_FALSE(refactor(layout, singular.data(), factors.data(), work.data()));
  EXPECT_EQ(work, std::vector<double>(2, 0.0));
  EXPECT_EQ(pivot_ratio(layout, factors.data()), 0.0);
  // [[1e-6, 1], [1, 3]] with the same pivots: the first pivot is 1e-6 of
  // its column's largest entry (rows scaled by their largest: 1e-6 and
  // 1/3), which partial pivoting at KLU's threshold refuses; without a
  // threshold the pivots are taken (U(2,2) = 3 - 1e6, not zero).
  const std::vector<double> small{1e-6, 1.0, 1.0, 3.0};
  EXPECT_FALSE(refactor(layout, small.data(), factors.data(), work.data(), common.tol));
  EXPECT_EQ(work, std::vector<double>(2, 0.0));
  EXPECT_TRUE(refactor(layout, small.data(), factors.data(), work.data()));
  // Asked for the verdict apart: the factors are formed, the threshold not met.
  bool met = true;
  EXPECT_TRUE(refactor(layout, small.data(), factors.data(), work.data(), common.tol, &met));
  EXPECT_FALSE(met);
  EXPECT_FALSE(refactor(layout, singular.data(), factors.data(), work.data(), common.tol, &met));
  EXPECT_TRUE(refactor(layout, a.data(), factors.data(), work.data(), common.tol));
  klu_free_numeric(&numeric, &common);
  klu_free_symbolic(&symbolic, &common);
}

}  // namespace
}  // namespace hcrhost::bed
