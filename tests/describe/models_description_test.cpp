// The user models' descriptions against the models. DEACTC: the residual
// that the description says defines each unknown depends on it in the
// structural form ("SPAR" = 1) and in the model form, the 32 defined inputs
// are distinct (a one-to-one matching of residuals and unknowns), and every
// input enters some residual. HCRLTEND: the described groups reproduce the
// model's fractions bit for bit, and every input changes exactly the
// residuals the description names.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "describe_support.h"
#include "models/models.h"

namespace hcrkin::test {
namespace {

using describe::Causality;

int xm_index(const std::string& symbol) {  // "XM(12)" -> 12
  return std::stoi(symbol.substr(3, symbol.size() - 4));
}

std::vector<double> evaluate(void (*model)(ConstVariables, Residuals, std::int64_t*),
                             const std::vector<double>& xm, std::size_t residuals) {
  std::vector<double> fm = sentinel_doubles(residuals);
  std::int64_t iflag = 2;
  model(ConstVariables(xm.data()), Residuals(fm.data()), &iflag);
  return fm;
}

// ---------------------------------------------------------------------------
// DEACTC.
// ---------------------------------------------------------------------------

constexpr std::size_t deactc_inputs = 45;
constexpr std::size_t deactc_residuals = 32;

class DeactcDescription : public HostFixture {
 protected:
  const describe::Export& e = described().at("DEACTC");

  // incidence[k][i]: how often the structural form of FM(k) counts XM(i).
  std::vector<std::vector<long>> structural_incidence() {
    host().int_settings["SPAR"] = 1;
    const std::vector<double> zero(deactc_inputs, 0.0);
    const std::vector<double> base = evaluate(models::deactc, zero, deactc_residuals);
    std::vector<std::vector<long>> incidence(deactc_residuals + 1,
                                             std::vector<long>(deactc_inputs + 1, 0));
    for (std::size_t i = 1; i <= deactc_inputs; ++i) {
      std::vector<double> unit = zero;
      unit[i - 1] = 1.0;
      const std::vector<double> fm = evaluate(models::deactc, unit, deactc_residuals);
      for (std::size_t k = 1; k <= deactc_residuals; ++k) {
        incidence[k][i] = std::lround(fm[k - 1] - base[k - 1]);
      }
    }
    return incidence;
  }

  // A point where every logarithm, power and quotient of the model form is
  // defined: temperatures near 650 K, t and the factors positive.
  static std::vector<double> model_point() {
    std::vector<double> xm(deactc_inputs);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    for (double& v : xm) v = u(rng);
    for (int temperature : {2, 6, 12, 44}) xm[temperature - 1] = 600.0 + 50.0 * u(rng);
    for (int n = 0; n < 6; ++n) {
      xm[19 + 4 * n] = 640.0 + n;  // Ts
      xm[22 + 4 * n] = 641.0 + n;  // Te
    }
    xm[8] = 5.0e6;   // pressure, Pa
    xm[13] = 3.0e4;  // activation energy, cal/mol
    xm[17] = 20.0;   // end value of t
    return xm;
  }
};

TEST_F(DeactcDescription, EachUnknownIsDefinedByOneResidualThatContainsIt) {
  const auto incidence = structural_incidence();
  std::set<int> defined;
  ASSERT_EQ(e.equations.size(), deactc_residuals);
  for (const describe::Equation& q : e.equations) {
    ASSERT_FALSE(q.defines.empty()) << q.symbol;
    const int i = xm_index(q.defines);
    EXPECT_TRUE(defined.insert(i).second) << q.defines << " defined twice";
    EXPECT_GT(incidence[static_cast<std::size_t>(q.number)][static_cast<std::size_t>(i)], 0)
        << q.symbol << " does not contain " << q.defines;
    const describe::Variable* v = e.find(q.defines);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->causality, Causality::defined);
    EXPECT_EQ(v->defined_by, q.number);
  }
  EXPECT_EQ(defined.size(), deactc_residuals);
}

TEST_F(DeactcDescription, GivenInputsAreTheRestAndEveryInputIsRead) {
  const auto incidence = structural_incidence();
  ASSERT_EQ(e.variables.size(), deactc_inputs);
  int given = 0;
  for (const describe::Variable& v : e.variables) {
    const auto i = static_cast<std::size_t>(*v.location.index);
    EXPECT_EQ(v.symbol, "XM(" + std::to_string(i) + ")");
    EXPECT_NE(v.causality, Causality::ignored) << v.symbol;
    long count = 0;
    for (std::size_t k = 1; k <= deactc_residuals; ++k) count += incidence[k][i];
    EXPECT_GT(count, 0) << v.symbol << " enters no residual";
    if (v.causality == Causality::read) {
      ++given;
      EXPECT_EQ(v.defined_by, 0) << v.symbol;
    }
  }
  EXPECT_EQ(given, 13);
}

// The residuals each input enters are those of the structural form.
TEST_F(DeactcDescription, EquationsOfEachInputAreTheStructuralIncidence) {
  const auto incidence = structural_incidence();
  for (const describe::Variable& v : e.variables) {
    const auto i = static_cast<std::size_t>(*v.location.index);
    std::vector<int> rows;
    for (std::size_t k = 1; k <= deactc_residuals; ++k) {
      if (incidence[k][i] > 0) rows.push_back(static_cast<int>(k));
    }
    EXPECT_EQ(v.used_in, rows) << v.symbol;
  }
}

// The step table names the inputs each step's four residuals contain.
TEST_F(DeactcDescription, IntegrationStepsMatchTheIncidence) {
  const auto incidence = structural_incidence();
  ASSERT_EQ(described().integration_steps.size(), 6u);
  for (const describe::IntegrationStep& s : described().integration_steps) {
    SCOPED_TRACE("step " + std::to_string(s.step));
    const auto r = static_cast<std::size_t>(s.first_residual);
    auto has = [&](std::size_t k, int i) { return incidence[k][static_cast<std::size_t>(i)] > 0; };
    for (int i : {s.ts, s.tn, s.sn, s.te}) EXPECT_TRUE(has(r, i)) << "slope row, XM(" << i << ")";
    for (int i : {s.ts, s.sn, s.te}) EXPECT_TRUE(has(r + 1, i)) << "temperature row";
    for (int i : {s.tn, s.next_tn}) EXPECT_TRUE(has(r + 2, i)) << "advance row";
    for (int i : {s.te, s.next_ts}) EXPECT_TRUE(has(r + 3, i)) << "continuity row";
    EXPECT_FALSE(has(r + 3, s.ts));
  }
}

// In the model form too, each defining residual changes with its unknown.
TEST_F(DeactcDescription, ModelFormResidualDependsOnTheUnknownItDefines) {
  host().int_settings["SPAR"] = 0;
  const std::vector<double> xm = model_point();
  const std::vector<double> base = evaluate(models::deactc, xm, deactc_residuals);
  for (double f : base) ASSERT_TRUE(std::isfinite(f));
  for (const describe::Equation& q : e.equations) {
    std::vector<double> moved = xm;
    const auto i = static_cast<std::size_t>(xm_index(q.defines));
    moved[i - 1] = perturbed(moved[i - 1]);
    const std::vector<double> fm = evaluate(models::deactc, moved, deactc_residuals);
    const auto changed = changed_entries(base, fm);
    EXPECT_NE(std::ranges::find(changed, q.number), changed.end())
        << q.symbol << " does not move with " << q.defines;
  }
}

// ---------------------------------------------------------------------------
// HCRLTEND.
// ---------------------------------------------------------------------------

constexpr std::size_t light_inputs = 206;
constexpr std::size_t light_residuals = 98;

class LightEndsDescription : public HostFixture {
 protected:
  const describe::Export& e = described().at("HCRLTEND");

  // Positive slots and weighting inputs (XM(4) non-positive, so that its
  // repair is exercised), output variables 0.
  static std::vector<double> point() {
    std::vector<double> xm(light_inputs, 0.0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.1, 3.0);
    for (std::size_t i = 0; i < 108; ++i) xm[i] = u(rng);
    xm[3] = -2.0;
    return xm;
  }
};

// FRAC(k) formed from the described groups, in the order the model forms
// it: the weights, each group's terms summed left to right, each term over
// the sum; a repeating group copies the fractions of its source.
TEST_F(LightEndsDescription, DescribedGroupsReproduceTheFractions) {
  const std::vector<double> xm = point();
  auto x = [&](int i) { return xm[static_cast<std::size_t>(i - 1)]; };
  double a[5] = {0.0};
  for (int i = 1; i <= 4; ++i) a[i] = x(i) > 0.0 ? x(i) : 1.0;
  const double aw = 3.0 + a[1] + a[2] + a[3] + a[4];
  double w[5] = {0.0};
  for (int i = 1; i <= 4; ++i) w[i] = 7.0 * a[i] / aw;
  std::vector<double> frac(light_residuals + 1, 0.0);
  int next = 1;
  for (const describe::FractionGroup& g : described().fraction_groups) {
    ASSERT_EQ(g.first, next);
    next += g.size;
    if (g.source != 0) {
      for (int m = 0; m < g.size; ++m) {
        frac[static_cast<std::size_t>(g.first + m)] = frac[static_cast<std::size_t>(g.source + m)];
      }
      continue;
    }
    ASSERT_EQ(g.terms.size(), static_cast<std::size_t>(g.size));
    std::vector<double> terms;
    double sum = 0.0;
    for (const describe::FractionTerm& t : g.terms) {
      terms.push_back(t.weight == 0 ? x(t.slot) : x(t.slot) * w[t.weight]);
      sum = terms.size() == 1 ? terms.back() : sum + terms.back();
    }
    for (int m = 0; m < g.size; ++m) {
      frac[static_cast<std::size_t>(g.first + m)] = terms[static_cast<std::size_t>(m)] / sum;
    }
  }
  ASSERT_EQ(next, 99);
  const std::vector<double> fm = evaluate(models::hcrltend, xm, light_residuals);
  for (std::size_t k = 1; k <= light_residuals; ++k) {
    EXPECT_TRUE(same_bits(fm[k - 1], 0.0 - frac[k])) << "FM(" << k << ")";
  }
}

// Ignored inputs change no residual; slots and outputs change exactly the
// residuals named; a weighting input changes every residual named, and the
// others at most by rounding, since a group of weighted terms only cancels
// the common factor 7/AW.
TEST_F(LightEndsDescription, InputsChangeExactlyTheDescribedResiduals) {
  const std::vector<double> xm = point();
  const std::vector<double> base = evaluate(models::hcrltend, xm, light_residuals);
  ASSERT_EQ(e.variables.size(), light_inputs);
  for (const describe::Variable& v : e.variables) {
    const auto i = static_cast<std::size_t>(*v.location.index);
    std::vector<double> moved = xm;
    moved[i - 1] = perturbed(std::abs(moved[i - 1]));
    const std::vector<double> fm = evaluate(models::hcrltend, moved, light_residuals);
    const std::vector<int> changed = changed_entries(base, fm);
    if (v.causality == Causality::ignored) {
      EXPECT_TRUE(changed.empty()) << v.symbol;
      EXPECT_TRUE(v.used_in.empty()) << v.symbol;
      continue;
    }
    if (v.group != "weighting inputs") {
      EXPECT_EQ(changed, v.used_in) << v.symbol;
      continue;
    }
    for (int k : v.used_in) {
      EXPECT_NE(std::ranges::find(changed, k), changed.end()) << v.symbol << " FM(" << k << ")";
    }
    for (int k : changed) {
      if (std::ranges::find(v.used_in, k) != v.used_in.end()) continue;
      const double before = base[static_cast<std::size_t>(k - 1)];
      EXPECT_NEAR(fm[static_cast<std::size_t>(k - 1)], before, 1e-14 * std::abs(before))
          << v.symbol << " FM(" << k << ")";
    }
  }
}

TEST_F(LightEndsDescription, OutputsAreDefinedByTheirOwnResidual) {
  int outputs = 0;
  for (const describe::Variable& v : e.variables) {
    if (v.causality != Causality::defined) continue;
    ++outputs;
    EXPECT_EQ(*v.location.index, 108 + v.defined_by) << v.symbol;
    EXPECT_EQ(e.equations[static_cast<std::size_t>(v.defined_by - 1)].defines, v.symbol);
  }
  EXPECT_EQ(outputs, 98);
}

}  // namespace
}  // namespace hcrkin::test
