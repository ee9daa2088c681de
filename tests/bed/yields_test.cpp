// Yields by cut on a stream made by hand, every number derived on paper:
// molecular weights of 100 kg/kmol for all but hydrogen (2), a fresh feed of
// 10 kmol/h of component 60 and 2 of component 20 (1200 kg/h), a treat gas of
// 50 kmol/h hydrogen and 5 of component 3. The reaction turns 6 kmol/h of
// component 60 (600 kg/h) and 3 kmol/h of hydrogen (6 kg/h) into 6.06 kmol/h
// of component 20 (606 kg/h). Cuts: "light" 1-30, "heavy" 31-97.
//   light: component 20 leaves at 8.06 kmol/h, 806 kg/h: 806/1200 = 67.1666..%
//          (component 3 leaves as it came, with the treat gas: no product)
//   heavy: component 60 leaves at 4 kmol/h, 400 kg/h: 33.333..%
//   hydrogen consumed: 3 kmol/h, 6 kg/h, 0.5 wt%; the yields add up to 100.5 %.
//   at 800 kg/m3 the feed is 1.5 m3/h: 3 x 22.414 / 1.5 = 44.828 Nm3/m3.
#include "bed/yields.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace hcrhost::bed {
namespace {

constexpr std::size_t kComponents = 97;

Products two_cuts() {
  Products p;
  p.cuts = {{"light", {}}, {"heavy", {}}};
  for (std::int64_t j = 1; j <= static_cast<std::int64_t>(kComponents); ++j) {
    const std::size_t cut = j <= 30 ? 0 : 1;
    p.cuts[cut].components.push_back(j);
    p.cut_of.push_back(cut);
  }
  return p;
}

std::vector<double> weights() {
  std::vector<double> mw(kComponents, 100.0);
  mw[3] = 2.0;
  return mw;
}

// flows[j - 1] = kmol/h of component j.
std::vector<double> stream(std::initializer_list<std::pair<int, double>> flows) {
  std::vector<double> out(kComponents, 0.0);
  for (const auto& [j, f] : flows) out[static_cast<std::size_t>(j - 1)] = f;
  return out;
}

YieldFlows hand_made() {
  return {stream({{3, 5.0}, {4, 50.0}, {20, 2.0}, {60, 10.0}}),
          {},
          stream({{3, 5.0}, {4, 47.0}, {20, 8.06}, {60, 4.0}})};
}

TEST(Yields, OfAHandMadeStreamAddUpToTheFeedAndTheHydrogen) {
  Products p = two_cuts();
  p.feed_density = 800.0;
  const Yields y = yields_of(p, weights(), hand_made());
  EXPECT_DOUBLE_EQ(y.fresh_feed, 1200.0);
  ASSERT_EQ(y.cuts.size(), 2u);
  EXPECT_EQ(y.cuts[0].name, "light");
  EXPECT_NEAR(y.cuts[0].mass_flow, 806.0, 1e-12);
  EXPECT_NEAR(y.cuts[0].wt_pct, 806.0 / 12.0, 1e-12);
  EXPECT_NEAR(y.cuts[1].mass_flow, 400.0, 1e-12);
  EXPECT_NEAR(y.cuts[1].wt_pct, 100.0 / 3.0, 1e-12);
  EXPECT_NEAR(y.hydrogen_kmol_h, 3.0, 1e-12);
  EXPECT_NEAR(y.hydrogen_kg_h, 6.0, 1e-12);
  EXPECT_NEAR(y.hydrogen_wt_pct, 0.5, 1e-13);
  EXPECT_NEAR(y.total_wt_pct, 100.5, 1e-12);
  EXPECT_NEAR(y.total_wt_pct, 100.0 + y.hydrogen_wt_pct, 1e-13) << "to round-off";
  ASSERT_TRUE(y.hydrogen_nm3_per_m3.has_value());
  // The stated molar volume, 22.414 Nm3/kmol at 0 C and 101.325 kPa.
  EXPECT_NEAR(*y.hydrogen_nm3_per_m3, 3.0 * 22.414 / 1.5, 1e-3);
  EXPECT_FALSE(y.split_applied);

  p.feed_density.reset();
  EXPECT_FALSE(yields_of(p, weights(), hand_made()).hydrogen_nm3_per_m3.has_value());
}

// Gas mixed in on the way (a quench: 20 kmol/h hydrogen and 2 of
// component 5) is treat gas: the yields stay, the hydrogen consumed is what
// came in less what leaves.
TEST(Yields, GasAddedOnTheWayIsTreatGas) {
  YieldFlows f = hand_made();
  f.added.push_back(stream({{4, 20.0}, {5, 2.0}}));
  f.outlet[3] += 20.0;
  f.outlet[4] += 2.0;
  const Yields y = yields_of(two_cuts(), weights(), f);
  EXPECT_NEAR(y.cuts[0].mass_flow, 806.0, 1e-12);
  EXPECT_NEAR(y.cuts[1].mass_flow, 400.0, 1e-12);
  EXPECT_NEAR(y.hydrogen_kmol_h, 3.0, 1e-12);
  EXPECT_NEAR(y.total_wt_pct, 100.0 + y.hydrogen_wt_pct, 1e-13);
}

// Light-ends shares of 0.25 and 0.75 put a quarter of component 20's 806
// kg/h in the light cut and the rest in the heavy: 201.5 and 400 + 604.5.
TEST(Yields, LightEndsSharesDivideAComponentsProduct) {
  const std::vector<ComponentShares> shares = {{20, {{0, 0.25}, {1, 0.75}}}};
  const Yields y = yields_of(two_cuts(), weights(), hand_made(), shares);
  EXPECT_TRUE(y.split_applied);
  EXPECT_NEAR(y.cuts[0].mass_flow, 201.5, 1e-12);
  EXPECT_NEAR(y.cuts[1].mass_flow, 1004.5, 1e-12);
  EXPECT_NEAR(y.total_wt_pct, 100.5, 1e-12);
}

// The shares come from the split's group that starts at the split's
// fraction, member by member.
TEST(Yields, SharesAreTheSplitGroupsFractions) {
  Products p = two_cuts();
  p.splits = {{20, 22, {1, 0}}};
  SplitResult split;
  split.ok = true;
  split.groups = {{20, 21, 20, {0.5, 0.5}, 1.0}, {22, 23, 22, {0.3, 0.7}, 1.0}};
  const std::vector<ComponentShares> shares = split_shares(p, split);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].component, 20);
  ASSERT_EQ(shares[0].shares.size(), 2u);
  EXPECT_EQ(shares[0].shares[0].cut, 1u);
  EXPECT_EQ(shares[0].shares[0].fraction, 0.3);
  EXPECT_EQ(shares[0].shares[1].cut, 0u);
  EXPECT_EQ(shares[0].shares[1].fraction, 0.7);
}

TEST(Yields, RefusesFlowsThatDoNotFitTheCase) {
  const Products p = two_cuts();
  YieldFlows short_outlet = hand_made();
  short_outlet.outlet.pop_back();
  EXPECT_THROW(yields_of(p, weights(), short_outlet), std::invalid_argument);
  YieldFlows no_oil = hand_made();
  no_oil.inlet = stream({{4, 50.0}});
  EXPECT_THROW(yields_of(p, weights(), no_oil), std::invalid_argument);
  EXPECT_THROW(yields_of(p, weights(), hand_made(), {{120, {{0, 1.0}}}}), std::invalid_argument);
}

}  // namespace
}  // namespace hcrhost::bed
