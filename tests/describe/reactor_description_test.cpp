// The reactor block's description against the block: causality and rows of
// every variable against the 'S' listing and against what 'R', 'I' and 'J'
// actually depend on and write, and the slate's coefficients against the
// Jacobian values they produce.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "describe_support.h"

namespace hcrkin::test {
namespace {

using describe::Causality;
using describe::Variable;

const std::string block_name = "QW_HCR_UKINGEQN";

std::int64_t extras(std::int64_t n) { return n > 97 ? n - 97 : 0; }

// A described variable at one position: a fixed variable, or one instance
// of a pattern over the extra components.
struct Instance {
  const Variable* variable;
  std::int64_t position;
};

std::vector<Instance> instances(CallbackArrays& a, std::int64_t n) {
  std::vector<Instance> out;
  for (const Variable& v : described().at(block_name).variables) {
    const std::int64_t count = v.repeat.empty() ? 1 : extras(n);
    for (std::int64_t y = 0; y < count; ++y) {
      const std::int64_t p = position_of(v, a, y);
      EXPECT_NE(p, 0) << v.symbol << " has no position: " << v.location.expression;
      out.push_back({&v, p});
    }
  }
  return out;
}

// The 'S' listing: for each position the rows it appears in, in order.
std::map<std::int64_t, std::vector<int>> listing(CallbackArrays a, std::int64_t n) {
  call_callback(block_name, 'S', a, n);
  std::map<std::int64_t, std::vector<int>> rows;
  for (std::int64_t m = 0; m < a.nz; ++m) {
    rows[a.jcol[static_cast<std::size_t>(m)]].push_back(
        static_cast<int>(a.irow[static_cast<std::size_t>(m)]));
  }
  return rows;
}

std::vector<double> residuals(CallbackArrays a, std::int64_t n) {
  call_callback(block_name, 'R', a, n);
  return {a.f.begin(), a.f.begin() + 25};
}

class ReactorDescription : public HostFixture, public ::testing::WithParamInterface<std::int64_t> {
 protected:
  std::int64_t n() const { return GetParam(); }
  CallbackArrays a = layout_for(block_name);
};

TEST_P(ReactorDescription, EveryPositionIsDescribedOnce) {
  std::set<std::int64_t> seen;
  for (const Instance& i : instances(a, n())) {
    EXPECT_TRUE(seen.insert(i.position).second) << i.variable->symbol;
  }
  // PR, the N flows, the 25 block variables and the 34 + 2E parameters.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(1 + n() + 25 + 34 + 2 * extras(n())));
}

TEST_P(ReactorDescription, DefinedVariablesHaveAnEntryInTheirOwnRow) {
  const auto rows = listing(a, n());
  int defined = 0;
  for (const Instance& i : instances(a, n())) {
    if (i.variable->causality != Causality::defined) continue;
    ++defined;
    const auto r = rows.find(i.position);
    ASSERT_NE(r, rows.end()) << i.variable->symbol;
    EXPECT_NE(std::ranges::find(r->second, i.variable->defined_by), r->second.end())
        << i.variable->symbol << " defined by F(" << i.variable->defined_by << ")";
  }
  EXPECT_EQ(defined, 25);
}

TEST_P(ReactorDescription, ListingRowsAreTheDescribedEquations) {
  const auto rows = listing(a, n());
  std::set<std::int64_t> described_positions;
  for (const Instance& i : instances(a, n())) {
    described_positions.insert(i.position);
    const auto r = rows.find(i.position);
    if (i.variable->causality == Causality::ignored) {
      EXPECT_EQ(r, rows.end()) << i.variable->symbol << " is described as ignored";
      continue;
    }
    ASSERT_NE(r, rows.end()) << i.variable->symbol << " is described as "
                             << describe::to_string(i.variable->causality);
    EXPECT_EQ(r->second, i.variable->used_in) << i.variable->symbol;
  }
  for (const auto& [position, r] : rows) {
    EXPECT_TRUE(described_positions.contains(position)) << "listed position " << position;
  }
}

// The residuals that change when one variable changes are the equations the
// description names for it; an ignored variable changes no residual, no
// Jacobian value and no initial value.
TEST_P(ReactorDescription, ResidualsDependOnExactlyTheDescribedEquations) {
  const std::vector<double> base = residuals(a, n());
  CallbackArrays jacobian = a;
  call_callback(block_name, 'J', jacobian, n());
  CallbackArrays initial = a;
  call_callback(block_name, 'I', initial, n());
  for (const Instance& i : instances(a, n())) {
    CallbackArrays moved = a;
    moved.at(i.position) = perturbed(moved.at(i.position));
    EXPECT_EQ(changed_entries(base, residuals(moved, n())), i.variable->used_in)
        << i.variable->symbol;
    if (i.variable->causality != Causality::ignored) continue;
    CallbackArrays j = moved;
    call_callback(block_name, 'J', j, n());
    EXPECT_TRUE(same_bits(j.jval, jacobian.jval)) << i.variable->symbol;
    CallbackArrays init = moved;
    call_callback(block_name, 'I', init, n());
    init.at(i.position) = initial.at(i.position);
    EXPECT_TRUE(same_bits(init.x, initial.x)) << i.variable->symbol;
  }
}

TEST_P(ReactorDescription, InitialiseWritesExactlyTheDefinedVariables) {
  CallbackArrays init = a;
  for (const Instance& i : instances(a, n())) {
    if (i.variable->causality == Causality::defined) init.at(i.position) = sentinel_double();
  }
  const std::vector<double> before = init.x;
  call_callback(block_name, 'I', init, n());
  std::vector<std::int64_t> written;
  for (int p : changed_entries(before, init.x)) written.push_back(p);
  std::vector<std::int64_t> defined;
  for (const Instance& i : instances(a, n())) {
    if (i.variable->causality == Causality::defined) defined.push_back(i.position);
  }
  std::ranges::sort(defined);
  EXPECT_EQ(written, defined);
}

INSTANTIATE_TEST_SUITE_P(ComponentCounts, ReactorDescription, ::testing::Values(97, 98, 100),
                         [](const auto& param_info) {
                           return "N" + std::to_string(param_info.param);
                         });

// The described slate is what the block computes with: the molecular
// weights in rows 19 and 20, the aromatic weights in row 5, the sulfur,
// nitrogen and aromatic-carbon counts in rows 22 to 24, and the nitrogen
// weight parameters paired with their components in row 6.
TEST(ReactorSlateDescription, CoefficientsAreTheBlocksJacobianValues) {
  CallbackArrays a = layout_for(block_name);
  CallbackArrays s = a;
  call_callback(block_name, 'S', s);
  CallbackArrays j = a;
  call_callback(block_name, 'J', j);
  ASSERT_EQ(s.nz, j.nz);
  std::map<std::pair<int, std::int64_t>, double> value;  // (row, position) -> JVAL
  std::map<int, std::vector<std::int64_t>> columns;
  for (std::size_t m = 0; m < static_cast<std::size_t>(s.nz); ++m) {
    value[{static_cast<int>(s.irow[m]), s.jcol[m]}] = j.jval[m];
    columns[static_cast<int>(s.irow[m])].push_back(s.jcol[m]);
  }
  auto entry = [&](int row, std::int64_t position) {
    const auto v = value.find({row, position});
    return v == value.end() ? 0.0 : v->second;
  };
  const std::int64_t c1 = a.rec(3);
  const std::int64_t p1 = a.rec(8);
  ASSERT_EQ(described().slate.size(), 97u);
  for (const describe::SlateComponent& c : described().slate) {
    const std::int64_t at = c1 + c.number - 1;
    SCOPED_TRACE("component " + std::to_string(c.number));
    EXPECT_EQ(entry(19, at), c.cut == "gas" ? 0.0 : -c.molecular_weight);
    EXPECT_EQ(entry(20, at), c.cut == "heavy" ? -c.molecular_weight : 0.0);
    EXPECT_EQ(entry(5, at), -c.aromatic_weight);
    EXPECT_EQ(entry(22, at), -3206.0 * c.sulfur_atoms);
    EXPECT_EQ(entry(23, at), -14006700.0 * c.nitrogen_atoms);
    EXPECT_EQ(entry(24, at), -1201.1 * c.aromatic_carbons);
    if (c.nitrogen_weight != 0) {
      // Row 6 holds -P(i) for the flow and -C(j) for its weight P(i).
      EXPECT_EQ(entry(6, at), -a.at(p1 + c.nitrogen_weight - 1));
      EXPECT_EQ(entry(6, p1 + c.nitrogen_weight - 1), -a.at(at));
    } else {
      EXPECT_EQ(entry(6, at), 0.0);
    }
  }
}

// The bounds a solver is told to respect against the block: wherever
// setting V(k) to 0, or just below, breaks the block (a residual turns
// non-finite, or a row loses its slope by the variable it defines and with
// it its root), the description keeps V(k) strictly above 0. Every block
// variable has a positive nominal magnitude within its bounds.
TEST(ReactorScalingDescription, StrictBoundsAreWhereTheBlockBreaks) {
  CallbackArrays a = layout_for(block_name);
  call_callback(block_name, 'I', a);  // a point where every residual is 0
  CallbackArrays s = a;
  call_callback(block_name, 'S', s);
  const auto& block = described().at(block_name);
  std::map<int, std::int64_t> position;  // k -> position of V(k)
  for (int k = 1; k <= 25; ++k) {
    const describe::Variable* v = block.find("V(" + std::to_string(k) + ")");
    ASSERT_NE(v, nullptr);
    position[k] = position_of(*v, a);
  }
  // The slope of row r by V(r), from 'J' at the point.
  auto own_slopes = [&](CallbackArrays at) {
    call_callback(block_name, 'J', at);
    std::vector<double> out(26, 0.0);
    for (std::size_t m = 0; m < static_cast<std::size_t>(s.nz); ++m) {
      const int row = static_cast<int>(s.irow[m]);
      if (s.jcol[m] == position[row]) out[static_cast<std::size_t>(row)] += at.jval[m];
    }
    return out;
  };
  int strict = 0;
  for (int k = 1; k <= 25; ++k) {
    const describe::Variable& v = *block.find("V(" + std::to_string(k) + ")");
    ASSERT_TRUE(v.scaling.has_value()) << v.symbol;
    const describe::Scaling& sc = *v.scaling;
    EXPECT_GT(sc.nominal, 0.0) << v.symbol;
    EXPECT_GE(sc.nominal, sc.lower) << v.symbol;
    EXPECT_LE(sc.nominal, sc.upper.value_or(sc.nominal)) << v.symbol;
    EXPECT_EQ(sc.lower, 0.0) << v.symbol;
    EXPECT_FALSE(sc.reason.empty()) << v.symbol;

    bool breaks = false;
    for (double value : {0.0, -0.5}) {
      CallbackArrays moved = a;
      moved.at(position[k]) = value;
      CallbackArrays r = moved;
      call_callback(block_name, 'R', r);
      for (int row = 1; row <= 25; ++row) {
        if (!std::isfinite(r.f[static_cast<std::size_t>(row - 1)])) breaks = true;
      }
      if (value == 0.0) {
        const std::vector<double> slopes = own_slopes(moved);
        for (int row = 1; row <= 25; ++row) {
          if (slopes[static_cast<std::size_t>(row)] == 0.0) breaks = true;
        }
      }
    }
    if (breaks) {
      EXPECT_TRUE(sc.lower_strict) << v.symbol << " breaks the block at or below 0";
      ++strict;
    }
  }
  // V(19) and V(25) at least.
  EXPECT_GE(strict, 2);
}

}  // namespace
}  // namespace hcrkin::test
