// The component slate: the index sets derived from the table against the
// members and coefficients stated for them, listed here by value, in another
// shape than the table's.
#include "reactor/slate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace hcrkin::reactor {
namespace {

// Copies the set in its own iteration order, so an EXPECT_EQ on the result checks order and length
// as well as membership.
template <class Set>
std::vector<int> as_vector(const Set& set) {
  return std::vector<int>(set.begin(), set.end());
}

// Both ends are included: run(9, 97) gives 89 numbers. A first above last gives an empty vector.
std::vector<int> run(int first, int last) {
  std::vector<int> out;
  for (int j = first; j <= last; ++j) out.push_back(j);
  return out;
}

// Aromatic weights, by value.
const std::map<double, std::vector<int>> aromatic_weights = {
    {0.5, {12, 15, 16}},
    {1.0, {21, 22}},
    {1.5, {25}},
    {1.75, {36, 47}},
    {2.0, {28, 29, 56, 81}},
    {2.25, {30, 32, 41, 51}},
    {2.5, {62, 85}},
    {2.75, {43, 52, 54}},
    {3.0, {31, 34, 38, 42, 53, 65, 89}},
    {3.5, {45, 48, 57, 61, 63, 64, 67, 87, 90, 92}},
    {4.0, {68, 69, 70, 71, 72, 73, 75, 76, 77, 78, 86, 88, 91, 93, 94, 95, 96, 97}},
};

// Aromatic carbons, by value.
const std::map<int, std::vector<int>> aromatic_carbons = {
    {4, {16, 21}},
    {6, {12, 15, 22, 25, 28, 30, 32, 36, 41, 43, 47, 51, 54, 56, 62, 65, 67, 73, 81, 85, 89, 90}},
    {8, {29, 34, 38, 52, 72}},
    {9, {31}},
    {10, {42, 45, 53, 61, 64, 68, 86, 87, 88, 91, 93}},
    {12, {48, 57, 63, 69, 70, 75, 77, 92}},
    {13, {76}},
    {14, {71, 94}},
    {16, {97}},
    {18, {78, 95}},
    {20, {96}},
};

// Must stay ascending, because it is compared element by element with the iteration order of
// sulfur_components.
const std::vector<int> sulfur = {16, 24, 29, 32, 34, 37, 52, 57, 72, 74, 75, 88, 97};
// The position matters as well as the number: entry i is expected to have nitrogen weight
// parameter 25 + i, so an insertion shifts the expectation for the entries after it.
const std::vector<int> nitrogen = {17, 21, 30, 31, 38, 73, 76, 77, 86, 96};

// Pools the lists of a table into one ascending set. A number listed twice is merged, which makes
// the size of the result a check against duplicates.
template <class Value>
std::set<int> members(const std::map<Value, std::vector<int>>& by_value) {
  std::set<int> out;
  for (const auto& [value, list] : by_value) out.insert(list.begin(), list.end());
  return out;
}

TEST(Slate, HasNinetySevenComponentsInOrder) {
  // An assertion rather than an expectation, so a wrong size ends the test before the loop indexes
  // the slate.
  ASSERT_EQ(slate_size, 97);
  for (int j = 1; j <= slate_size; ++j) EXPECT_EQ(component(j).number, j);
}

TEST(Slate, AromaticComponentsAreThoseWithWeightAndWithCarbons) {
  const std::set<int> by_weight = members(aromatic_weights);
  const std::set<int> by_carbons = members(aromatic_carbons);
  // The weight lists hold 56 entries in all, so a component entered under two weights would leave
  // fewer than 56 here.
  ASSERT_EQ(by_weight.size(), 56u);
  EXPECT_EQ(by_weight, by_carbons);
  EXPECT_EQ(as_vector(aromatic_components), std::vector<int>(by_weight.begin(), by_weight.end()));
}

TEST(Slate, AromaticWeightsAndCarbonsHaveTheirStatedValues) {
  // Turns value-to-components into component-to-value, so that the loop below can also check the
  // components that appear in no list.
  std::map<int, double> w;
  for (const auto& [value, list] : aromatic_weights) {
    for (int j : list) w[j] = value;
  }
  std::map<int, int> a;
  for (const auto& [value, list] : aromatic_carbons) {
    for (int j : list) a[j] = value;
  }
  for (int j = 1; j <= slate_size; ++j) {
    // The count comes before the subscript because operator[] on a map would insert a missing key.
    // Exact comparison suits these weights: they are multiples of 0.25, which a double holds
    // without rounding.
    EXPECT_EQ(component(j).aromatic_weight, w.count(j) ? w[j] : 0.0) << "component " << j;
    EXPECT_EQ(component(j).aromatic_carbons, a.count(j) ? a[j] : 0) << "component " << j;
  }
}

TEST(Slate, SulfurComponentsCarryOneAtomAndComponent97Two) {
  EXPECT_EQ(as_vector(sulfur_components), sulfur);
  for (int j = 1; j <= slate_size; ++j) {
    const bool listed = std::find(sulfur.begin(), sulfur.end(), j) != sulfur.end();
    // Component 97 is in the sulfur list too, so its two atoms must be decided before the listed
    // case gives one.
    EXPECT_EQ(component(j).sulfur_atoms, j == 97 ? 2 : (listed ? 1 : 0)) << "component " << j;
  }
}

TEST(Slate, NitrogenComponentsFollowTheirWeightParameters) {
  EXPECT_EQ(as_vector(nitrogen_components), nitrogen);
  for (std::size_t i = 0; i < nitrogen.size(); ++i) {
    // Runs from 25 for component 17 to 34 for component 96, which ends just below the first extra
    // parameter, 35.
    EXPECT_EQ(component(nitrogen[i]).nitrogen_weight, 25 + static_cast<int>(i));
  }
  for (int j = 1; j <= slate_size; ++j) {
    const bool listed = std::find(nitrogen.begin(), nitrogen.end(), j) != nitrogen.end();
    EXPECT_EQ(component(j).nitrogen_atoms, listed ? 1 : 0) << "component " << j;
    if (!listed) {
      // Zero stands for having no nitrogen weight parameter.
      EXPECT_EQ(component(j).nitrogen_weight, 0) << "component " << j;
    }
  }
  // Extras count from zero and take two parameters each, aromatic then nitrogen. For extra 22 that
  // is 35 + 2 * 22 = 79 and 80, and its component number is 98 + 22 = 120.
  EXPECT_EQ(first_extra_parameter, 35);
  EXPECT_EQ(extra_aromatic_weight(0), 35);
  EXPECT_EQ(extra_nitrogen_weight(0), 36);
  EXPECT_EQ(extra_component(22), 120);
  EXPECT_EQ(extra_aromatic_weight(22), 79);
  EXPECT_EQ(extra_nitrogen_weight(22), 80);
}

TEST(Slate, LiquidAndHeavyRangesAreRunsOfComponentNumbers) {
  EXPECT_EQ(as_vector(liquid_range), run(9, 97));
  EXPECT_EQ(as_vector(heavy_range), run(55, 97));
  // A range of numbers, not of molecular weights.
  EXPECT_EQ(component(57).molecular_weight, 212.32);
  // Component 54 is heavier than 57 yet falls outside the heavy range, which starts at 55.
  EXPECT_EQ(component(54).molecular_weight, 242.41);
}

TEST(Slate, RolesOfTheLightComponents) {
  EXPECT_EQ(component(hydrogen).molecular_weight, 2.01594);
  EXPECT_EQ(component(ammonia).molecular_weight, 17.03061);
  EXPECT_EQ(component(hydrogen_sulfide).molecular_weight, 34.07594);
  EXPECT_EQ(component(1).molecular_weight, 28.0134);
  EXPECT_EQ(component(5).molecular_weight, 16.04303);
  EXPECT_EQ(component(8).molecular_weight, 58.1243);
  // These eight lie below the liquid range, which starts at 9, and carry none of the content
  // coefficients.
  for (int j = 1; j <= 8; ++j) {
    EXPECT_EQ(component(j).aromatic_weight, 0.0);
    EXPECT_EQ(component(j).sulfur_atoms, 0);
    EXPECT_EQ(component(j).nitrogen_atoms, 0);
    EXPECT_EQ(component(j).aromatic_carbons, 0);
  }
  EXPECT_EQ(component(9).molecular_weight, 72.15139);
  EXPECT_EQ(component(97).molecular_weight, 701.21);
}

TEST(Slate, ComponentsKeepTheirOwnCoefficients) {
  // 17: nitrogen, not aromatic; 21: aromatic and nitrogen.
  EXPECT_EQ(component(17).nitrogen_atoms, 1);
  EXPECT_EQ(component(17).aromatic_weight, 0.0);
  EXPECT_EQ(component(17).aromatic_carbons, 0);
  EXPECT_EQ(component(21).aromatic_weight, 1.0);
  EXPECT_EQ(component(21).nitrogen_atoms, 1);
  EXPECT_EQ(component(21).aromatic_carbons, 4);
  // The three sulfur components that are absent from the aromatic lists, so sulfur must not imply
  // an aromatic weight.
  for (int j : {24, 37, 74}) {
    EXPECT_EQ(component(j).sulfur_atoms, 1);
    EXPECT_EQ(component(j).aromatic_weight, 0.0);
    EXPECT_EQ(component(j).aromatic_carbons, 0);
  }
  // Six pairs share a molecular weight and nothing else needs to match.
  const struct {
    int first, second;
    double mw;
  } pairs[] = {{56, 60, 288.52}, {64, 67, 282.47}, {70, 71, 276.42},
               {81, 84, 653.23}, {87, 90, 647.18}, {93, 94, 641.13}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(component(pair.first).molecular_weight, pair.mw);
    EXPECT_EQ(component(pair.second).molecular_weight, pair.mw);
  }
  // Components 70 and 71 agree in molecular weight and in aromatic weight, 4.0, so only the carbon
  // count tells them apart.
  EXPECT_EQ(component(70).aromatic_carbons, 12);
  EXPECT_EQ(component(71).aromatic_carbons, 14);
  // At 288.52 one of the pair is aromatic and the other is not, so a molecular weight cannot
  // identify a component.
  EXPECT_EQ(component(56).aromatic_weight, 2.0);
  EXPECT_EQ(component(60).aromatic_weight, 0.0);
}

}  // namespace
}  // namespace hcrkin::reactor
