// HCRLTEND: the weights, the 98 split fractions by group and the residuals
// that tie the output variables to them.
#include <hcrkin/hcrkin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace hcrkin::test {
namespace {

// The 206 inputs are 4 weighting inputs, 6 that are not read, 98 slots and 98 output variables.
constexpr int inputs = 206;
constexpr int fractions = 98;

// XM(1..206), 1-based.
struct Inputs : Vector1<inputs> {
  // Slots follow the first ten inputs: fraction 1 is XM(11) and fraction 98 is XM(108). The
  // outputs come straight after, from XM(109) to XM(206).
  double& slot(int fraction) { return (*this)(10 + fraction); }
  double& output(int fraction) { return (*this)(108 + fraction); }
};

// The light-ends groups: an own group of fractions first.. with the weight
// of each member's term ('1' to '4', or '-' for a slot alone), or a group
// that repeats the fractions of the group at source.
struct Group {
  int first;
  std::string weights;  // own groups
  int source = 0;       // repeating groups
  int size = 0;         // repeating groups
  // Fractions are numbered from 1, so a source of 0 can stand for a group with its own slots.
  bool own() const { return source == 0; }
  int members() const { return own() ? static_cast<int>(weights.size()) : size; }
};

// The expected grouping, in ascending order of first and without gaps, which the tests use as
// their reference. A repeating group names an own group as its source, not another repeat, so
// looking up a fraction takes one step.
std::vector<Group> light_end_groups() {
  std::vector<Group> g = {
      {1, "1234-"}, {6, "1234"}, {10, "", 6, 4}, {14, "123"}, {17, "", 14, 3},
      {20, "12"},   {22, "12"},  {24, "3-"},     {26, "3-"},
  };
  // Eight pairs, at 28, 30 and so on to 42, all repeat the pair at 26 and fill fractions 28 to 43.
  for (int first = 28; first <= 42; first += 2) g.push_back({first, "", 26, 2});
  const std::vector<Group> rest = {
      {44, "4-"},      {46, "", 44, 2}, {48, "4--"},     {51, "4--"},   {54, "1234"}, {58, "1234"},
      {62, "123"},     {65, "123"},     {68, "12"},      {70, "12"},    {72, "4-"},   {74, "234--"},
      {79, "", 74, 5}, {84, "", 74, 5}, {89, "", 74, 5}, {94, "234--"},
  };
  g.insert(g.end(), rest.begin(), rest.end());
  return g;
}

class Hcrltend : public HostFixture {
 protected:
  // One evaluate request; returns FM(1..98). Checks that XM is not written
  // and nothing past FM(98) is.
  std::vector<double> residuals(const Inputs& x, std::int64_t spar = 0) {
    host().int_settings["SPAR"] = spar;
    std::vector<double> xm = x.v;
    // The extra element stays a sentinel unless the routine writes past its last residual.
    std::vector<double> fm = sentinel_doubles(fractions + 1);
    std::int64_t iflag = 2;
    HCRLTEND(nullptr, nullptr, xm.data(), fm.data(), &iflag);
    EXPECT_TRUE(same_bits(xm, x.v)) << "XM written";
    EXPECT_TRUE(is_sentinel(fm[fractions])) << "FM(99) written";
    EXPECT_EQ(host().calls_of("KSV_INT").size(), 1u) << "one \"SPAR\" query";
    // Clearing the log lets the count of one query hold for the next call too, since a test may
    // evaluate several times.
    host().clear_log();
    fm.resize(fractions);
    return fm;
  }

  // FRAC(1..98) (index k - 1): with every output variable 0, FM(k) = -FRAC(k).
  std::vector<double> fractions_of(Inputs x, std::int64_t spar = 0) {
    // x is a copy, so the caller's outputs stay as they were. Subtracting a fraction from 0 does
    // not round, so the sign flip below gives back its exact value for the bitwise comparisons.
    for (int f = 1; f <= fractions; ++f) x.output(f) = 0.0;
    std::vector<double> fm = residuals(x, spar);
    for (double& v : fm) v = -v;
    return fm;
  }
};

// All inputs are drawn from 0.1 to 3.0. Positive values keep the weighting inputs from being
// replaced by 1 and the group sums away from zero; tests then overwrite what they need.
Inputs random_point(std::uint32_t seed) {
  std::mt19937 gen(seed);
  Inputs x;
  for (double& v : x.v) v = std::uniform_real_distribution<>(0.1, 3.0)(gen);
  return x;
}

double frac(const std::vector<double>& f, int k) { return f.at(static_cast<std::size_t>(k - 1)); }

// Each group must begin where the one before ended, so a gap or an overlap in the table shows at
// the group that causes it. The walk ends at 99, one past the last fraction.
TEST_F(Hcrltend, GroupsCoverEveryFractionOnce) {
  int next = 1;
  for (const Group& g : light_end_groups()) {
    EXPECT_EQ(g.first, next);
    next += g.members();
  }
  EXPECT_EQ(next, fractions + 1);
}

TEST_F(Hcrltend, OwnGroupsShareTheirWeightedSlotsAndSumToOne) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Inputs x = random_point(seed);
    const std::vector<double> f = fractions_of(x);
    // W(i) = A(i) / mean(A1, A2, A3, A4, 1, 1, 1), every A(i) positive here.
    double mean = 3.0;
    // The three constant ones in the mean are the starting 3.0. With all four inputs at 1 the mean
    // is 7 / 7 = 1 and every weight is 1.
    for (int i = 1; i <= 4; ++i) mean += x(i);
    mean /= 7.0;
    for (const Group& g : light_end_groups()) {
      if (!g.own()) continue;
      std::vector<double> terms;
      double sum_terms = 0.0, sum_fracs = 0.0;
      for (int m = 0; m < g.members(); ++m) {
        const char w = g.weights[static_cast<std::size_t>(m)];
        const double slot = x.slot(g.first + m);
        // A digit picks the weighting input, so '3' uses XM(3), while a '-' member enters the sum
        // with its bare slot.
        terms.push_back(w == '-' ? slot : slot * (x(w - '0') / mean));
        sum_terms += terms.back();
        sum_fracs += frac(f, g.first + m);
      }
      for (int m = 0; m < g.members(); ++m) {
        // Dividing by the mean rounds differently from the routine's own order, so this comparison
        // needs a tolerance; the next test checks the bits.
        EXPECT_NEAR(frac(f, g.first + m), terms[static_cast<std::size_t>(m)] / sum_terms, 1e-15)
            << "FRAC(" << g.first + m << ")";
      }
      EXPECT_NEAR(sum_fracs, 1.0, 4e-16 * g.members()) << "group at " << g.first;
    }
  }
}

// The weights and fractions in the documented operation order,
// W(i) = 7 A(i) / AW with AW = 3 + A1 + A2 + A3 + A4 and each group's terms
// summed in member order, match to the bit.
TEST_F(Hcrltend, FractionsFollowTheDocumentedOperationOrder) {
  for (std::uint32_t seed = 101; seed <= 140; ++seed) {
    SCOPED_TRACE(seed);
    Inputs x = random_point(seed);
    x(2) = -1.0;  // counts as 1
    const std::vector<double> f = fractions_of(x);
    // Index 0 is filler so that a[1] to a[4] match the weight digits. a[2] holds the 1 that
    // replaces the -1 set above.
    double a[5] = {0.0, x(1), 1.0, x(3), x(4)};
    const double aw = 3.0 + a[1] + a[2] + a[3] + a[4];
    for (const Group& g : light_end_groups()) {
      if (!g.own()) continue;
      std::vector<double> terms;
      double sum = 0.0;
      for (int m = 0; m < g.members(); ++m) {
        const char w = g.weights[static_cast<std::size_t>(m)];
        const double slot = x.slot(g.first + m);
        // The product 7 A is formed before the division by AW, and the slot is multiplied in last.
        // Regrouping these can change the last bit and fail the comparison.
        terms.push_back(w == '-' ? slot : slot * (7.0 * a[w - '0'] / aw));
        sum = m == 0 ? terms.back() : sum + terms.back();
      }
      for (int m = 0; m < g.members(); ++m) {
        EXPECT_TRUE(same_bits(frac(f, g.first + m), terms[static_cast<std::size_t>(m)] / sum))
            << "FRAC(" << g.first + m << ")";
      }
    }
  }
}

TEST_F(Hcrltend, RepeatingGroupsEqualTheirSourceWhateverTheirSlotsHold) {
  // Had a repeating group's slot been read, NaN or infinity would spread into the fractions, and 0
  // or -1e300 would shift them.
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 0.0, -1e300};
  Inputs x = random_point(7);
  const std::vector<double> plain = fractions_of(x);
  for (double v : odd) {
    SCOPED_TRACE(v);
    Inputs y = x;
    for (const Group& g : light_end_groups()) {
      if (!g.own()) {
        for (int m = 0; m < g.members(); ++m) y.slot(g.first + m) = v;
      }
    }
    const std::vector<double> f = fractions_of(y);
    // Covers all 98 fractions, so the odd slots must not disturb the own groups either.
    EXPECT_TRUE(same_bits(f, plain));
    for (const Group& g : light_end_groups()) {
      if (g.own()) continue;
      for (int m = 0; m < g.members(); ++m) {
        EXPECT_TRUE(same_bits(frac(f, g.first + m), frac(f, g.source + m)))
            << "FRAC(" << g.first + m << ")";
      }
    }
  }
}

TEST_F(Hcrltend, OneHeavyWeightExample) {
  Inputs x = random_point(9);
  x(1) = 8, x(2) = 1, x(3) = 1, x(4) = 1;  // AW = 14: W = 4, 0.5, 0.5, 0.5
  // Group 1 has weights "1234-", so with unit slots its sum is 4 + 0.5 + 0.5 + 0.5 + 1 = 6.5, the
  // divisor of each fraction below.
  for (int f = 1; f <= 5; ++f) x.slot(f) = 1.0;
  const std::vector<double> f = fractions_of(x);
  EXPECT_DOUBLE_EQ(frac(f, 1), 4 / 6.5);
  for (int i = 2; i <= 4; ++i) EXPECT_DOUBLE_EQ(frac(f, i), 0.5 / 6.5) << i;
  EXPECT_DOUBLE_EQ(frac(f, 5), 1 / 6.5);
}

TEST_F(Hcrltend, NonPositiveWeightingInputsCountAsOne) {
  Inputs x = random_point(13);
  // Zero of either sign, a negative number and minus infinity each count as 1, so AW is 3 + 4 = 7.
  x(1) = 0.0, x(2) = -0.0, x(3) = -2.5, x(4) = -std::numeric_limits<double>::infinity();
  const std::vector<double> f = fractions_of(x);
  for (const Group& g : light_end_groups()) {
    if (!g.own()) continue;
    double sum = 0.0;
    for (int m = 0; m < g.members(); ++m) sum += x.slot(g.first + m);
    for (int m = 0; m < g.members(); ++m) {
      EXPECT_NEAR(frac(f, g.first + m), x.slot(g.first + m) / sum, 1e-15);
    }
  }
  // Each weight is then 1: the same fractions as unit weighting inputs.
  Inputs unit = x;
  for (int i = 1; i <= 4; ++i) unit(i) = 1.0;
  EXPECT_TRUE(same_bits(f, fractions_of(unit)));
}

TEST_F(Hcrltend, NotANumberWeightingInputIsNotRepaired) {
  Inputs x = random_point(17);
  x(3) = std::numeric_limits<double>::quiet_NaN();
  // Each own group has at least one weighted member, so NaN enters its sum and through it reaches
  // the '-' members as well; the repeats copy it.
  for (double v : fractions_of(x)) EXPECT_TRUE(std::isnan(v));  // AW, so every weight, is NaN
}

TEST_F(Hcrltend, ResidualTiesEachOutputToItsFraction) {
  Inputs x = random_point(19);
  const std::vector<double> f = fractions_of(x);
  // An output equal to its fraction must leave a residual of exactly +0.
  for (int k = 1; k <= fractions; ++k) x.output(k) = frac(f, k);
  for (double r : residuals(x)) EXPECT_TRUE(same_bits(r, 0.0));
  // The offset k differs for each output, so a residual tied to the wrong fraction would stand
  // out.
  for (int k = 1; k <= fractions; ++k) x.output(k) = frac(f, k) + k;
  const std::vector<double> fm = residuals(x);
  for (int k = 1; k <= fractions; ++k) EXPECT_EQ(fm[k - 1], x.output(k) - frac(f, k)) << k;
}

TEST_F(Hcrltend, UnreadInputsAndSparHaveNoEffect) {
  const Inputs x = random_point(23);
  const std::vector<double> plain = residuals(x);
  Inputs y = x;
  // NaN would show in any residual that used one of these inputs.
  for (int i = 5; i <= 10; ++i) y(i) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(same_bits(residuals(y), plain));
  // The setting is still queried once per call, as residuals() checks, but its value must not
  // change the result, 1 included.
  for (std::int64_t spar : {std::int64_t{1}, std::int64_t{2}, std::int64_t{-3}}) {
    EXPECT_TRUE(same_bits(residuals(x, spar), plain)) << spar;
  }
}

TEST_F(Hcrltend, ZeroTermSumGivesNotANumberInThatGroupAndItsRepeatsOnly) {
  Inputs x = random_point(29);
  // XM(84) to XM(88) are the slots of fractions 74 to 78, as slots start after XM(10). Their terms
  // sum to 0, and 0 / 0 gives NaN.
  for (int i = 84; i <= 88; ++i) x(i) = 0.0;
  const std::vector<double> fm = residuals(x);
  for (int k = 1; k <= fractions; ++k) {
    // The repeats at 79, 84 and 89 carry the NaN on to fraction 93. The group at 94 has the same
    // weights but its own slots, so it stays finite.
    const bool in_group = k >= 74 && k <= 93;
    EXPECT_EQ(std::isnan(fm[k - 1]), in_group) << "FM(" << k << ")";
    if (!in_group) {
      EXPECT_TRUE(std::isfinite(fm[k - 1])) << "FM(" << k << ")";
    }
  }
}

}  // namespace
}  // namespace hcrkin::test
