// The reactor block passes undefined arithmetic through: a zero or negative
// hydrogen flow, flow per pressure, pressure or unit ratio, or an empty
// liquid, makes exactly the affected residuals, initial values and Jacobian
// rows infinite or not-a-number, and leaves every other one finite.
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "reactor_support.h"

namespace hcrkin::test {
namespace {

struct IeeeCase {
  std::string name;
  std::function<void(ReactorCase&)> change;
  double a1, a2;                    // unit conversions, U = 1 / (a2 / a1)
  std::set<std::int64_t> residual;  // non-finite F(k), every other finite
  std::set<std::int64_t> initial;   // non-finite V(k) after 'I'
  std::set<std::int64_t> jacobian;  // rows with a non-finite entry
};

void PrintTo(const IeeeCase& c, std::ostream* os) { *os << c.name; }

const std::set<std::int64_t> factor_rows = {1, 2, 3, 4};

std::vector<IeeeCase> ieee_cases() {
  return {
      // 1/sqrt(0) and S/0 are infinite; in 'I' the factors become 1/G/inf.
      {"HydrogenFlowZero",
       [](ReactorCase& k) { k.C(4) = 0.0; },
       0.980665,
       1.0,
       factor_rows,
       {},
       factor_rows},
      {"HydrogenFlowNegative", [](ReactorCase& k) { k.C(4) = -1.0; }, 0.980665, 1.0, factor_rows,
       factor_rows, factor_rows},
      // G of a negative flow is NaN; 'I' computes its own V(25).
      {"FlowPerPressureNegative",
       [](ReactorCase& k) { k.V(25) = -0.5; },
       0.980665,
       1.0,
       factor_rows,
       {},
       factor_rows},
      // G = 0 keeps the residuals finite; H = 0^(0.9 - 1) is infinite.
      {"FlowPerPressureZero",
       [](ReactorCase& k) { k.V(25) = 0.0; },
       0.980665,
       1.0,
       {},
       {},
       factor_rows},
      // U = 1 / (A2 / 0) = 0: Q and PR/U are infinite; 'I' gets V(25) = 0.
      {"UnitRatioZero", [](ReactorCase&) {}, 0.0, 1.0, {2, 4, 25}, factor_rows, {2, 4, 25}},
      // Q = 0 and K = 0 keep 'R' and 'J' finite; 'I' divides by PR.
      {"PressureZero", [](ReactorCase& k) { k.PR() = 0.0; }, 0.980665, 1.0, {}, {2, 4, 25}, {}},
      {"PressureNegative",
       [](ReactorCase& k) { k.PR() = -50.0; },
       0.980665,
       1.0,
       {2, 4},
       factor_rows,
       {2, 4}},
      // No liquid: V(19) = 0, so the contents are 0/0 and G = 0.
      {"NoLiquid",
       [](ReactorCase& k) {
         for (std::int64_t j = 9; j <= 97; ++j) k.C(j) = 0.0;
       },
       0.980665,
       1.0,
       {},
       {1, 2, 3, 4, 21, 22, 23, 24},
       {}},
  };
}

class ReactorIeee : public HostFixture, public ::testing::WithParamInterface<IeeeCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, ReactorIeee, ::testing::ValuesIn(ieee_cases()),
                         [](const auto& tc) { return tc.param.name; });

TEST_P(ReactorIeee, ResidualsPassInfinitiesAndNaNThrough) {
  const IeeeCase& c = GetParam();
  host().set_pressure_ratio(c.a1, c.a2);
  ReactorCase k(98);
  k.fill_random(51);
  c.change(k);
  k.call('R');
  for (std::int64_t row = 1; row <= block_equations; ++row) {
    EXPECT_EQ(!std::isfinite(k.F(row)), c.residual.count(row) == 1) << "F(" << row << ")";
  }
}

TEST_P(ReactorIeee, InitialValuesPassInfinitiesAndNaNThrough) {
  const IeeeCase& c = GetParam();
  host().set_pressure_ratio(c.a1, c.a2);
  ReactorCase k(98);
  k.fill_random(52);
  c.change(k);
  k.call('I');
  for (std::int64_t row = 1; row <= block_equations; ++row) {
    EXPECT_EQ(!std::isfinite(k.V(row)), c.initial.count(row) == 1) << "V(" << row << ")";
  }
}

TEST_P(ReactorIeee, JacobianPassesInfinitiesAndNaNThrough) {
  const IeeeCase& c = GetParam();
  host().set_pressure_ratio(c.a1, c.a2);
  ReactorCase k(98);
  k.fill_random(53);
  c.change(k);
  k.call('S');
  k.call('J');
  ASSERT_EQ(k.nz, listing_size(98));
  std::set<std::int64_t> rows;
  for (std::size_t m = 0; m < static_cast<std::size_t>(k.nz); ++m) {
    if (!std::isfinite(k.jval[m])) rows.insert(k.irow[m]);
  }
  EXPECT_EQ(rows, c.jacobian);
}

}  // namespace
}  // namespace hcrkin::test
