// The model's facts against the library's answers. The description, the
// recorder's call footprints and the benchmarks take the structure of the
// reactor block and of the rate equation from the header-only facts
// (reactor/block_rows.h, rates/rate_groups.h) without calling the
// equations; what those listings give must be what request 'S' reports
// through the ABI, for every layout. The block-variable table names each
// variable once.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rate_harness.h"
#include "rates/rate_groups.h"
#include "reactor/block_rows.h"
#include "reactor_support.h"

namespace hcrkin::test {
namespace {

class BlockFacts : public ReactorTest, public ::testing::WithParamInterface<std::int64_t> {};

INSTANTIATE_TEST_SUITE_P(ComponentCounts, BlockFacts, ::testing::Values(60, 97, 98, 120),
                         [](const auto& tc) { return "N" + std::to_string(tc.param); });

TEST_P(BlockFacts, ListingIsWhatStructureReports) {
  ReactorCase k(GetParam());
  k.call('S');
  const reactor::Layout at =
      reactor::layout_of(k.n, [&](int entry) { return k.r[static_cast<std::size_t>(entry - 1)]; });
  std::vector<std::pair<std::int64_t, std::int64_t>> listed;
  reactor::for_each_entry(at,
                          [&](int row, std::int64_t column) { listed.emplace_back(row, column); });
  ASSERT_EQ(static_cast<std::int64_t>(listed.size()), k.nz);
  ASSERT_EQ(k.nz, reactor::entry_count(reactor::extra_count(k.n)));
  for (std::size_t m = 0; m < listed.size(); ++m) {
    EXPECT_EQ(listed[m].first, k.irow[m]) << "entry " << m + 1;
    EXPECT_EQ(listed[m].second, k.jcol[m]) << "entry " << m + 1;
  }
}

TEST(BlockVariableTable, EveryVariableHasItsOwnKeys) {
  std::set<std::string> keys, long_keys;
  for (const reactor::BlockVariable& v : reactor::block_variables) {
    EXPECT_TRUE(keys.insert(v.key).second) << v.key;
    EXPECT_TRUE(long_keys.insert(v.long_key).second) << v.long_key;
    EXPECT_FALSE(std::string(v.label).empty()) << "V(" << v.k << ")";
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(block_equations));
}

class RateFacts : public HostFixture,
                  public ::testing::WithParamInterface<std::pair<std::int64_t, bool>> {};

std::vector<std::pair<std::int64_t, bool>> every_reaction_and_flag() {
  std::vector<std::pair<std::int64_t, bool>> out;
  for (std::int64_t l = 1; l <= 13; ++l) {
    out.emplace_back(l, false);
    out.emplace_back(l, true);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Reactions, RateFacts, ::testing::ValuesIn(every_reaction_and_flag()),
                         [](const auto& tc) {
                           return "L" + std::to_string(tc.param.first) +
                                  (tc.param.second ? "Reverse" : "Forward");
                         });

TEST_P(RateFacts, PositionsAreWhatStructureReports) {
  const auto [reaction, reverse] = GetParam();
  rate::RateCall call = rate::random_call(reaction, 5);
  call.set_flags(reverse, false);
  call.call('S');

  const rates::RateGroup* group = rates::find_group(reaction);
  ASSERT_NE(group, nullptr);
  const rates::Reaction rx{reaction, *group};
  // A structured binding is captured by copy, as clang 14 cannot capture it by reference.
  const rates::Form form = rates::jacobian_form(rx, [flag = reverse] { return flag; });
  struct Arguments {
    const rate::RateCall& call;
    std::int64_t r(int k) const { return call.r[static_cast<std::size_t>(k - 1)]; }
    std::int64_t icomp(int k) const { return call.icomp[static_cast<std::size_t>(k - 1)]; }
    std::int64_t iprod(int k) const { return call.iprod[static_cast<std::size_t>(k - 1)]; }
  } const args{call};
  std::vector<std::int64_t> positions;
  for (const rates::Variable v : rates::structure_variables(form)) {
    positions.push_back(rates::position(v, rx, args));
  }
  EXPECT_EQ(positions, call.columns());
}

}  // namespace
}  // namespace hcrkin::test
