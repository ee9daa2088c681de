// DEACTC: the model form against a transcription of the relation and against
// hand-checked points, the slope against implicit differentiation of the
// start relation, the structural form exactly, and the IEEE cases.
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

constexpr double k = 1.0197160008829087e-05;
constexpr double c = 0.5032712632108707;
constexpr int inputs = 45;
constexpr int residuals = 32;

using Inputs = Vector1<inputs>;      // XM(1..45)
using Outputs = Vector1<residuals>;  // FM(1..32)

class Deactc : public HostFixture {
 protected:
  // One evaluate request with the given "SPAR" answer. Checks that XM is
  // not written and that nothing past FM(32) is.
  Outputs evaluate(const Inputs& x, std::int64_t spar = 0) {
    host().int_settings["SPAR"] = spar;
    std::vector<double> xm = x.v;
    std::vector<double> fm = sentinel_doubles(residuals + 1);
    std::int64_t iflag = 2;
    DEACTC(nullptr, nullptr, xm.data(), fm.data(), &iflag);
    EXPECT_TRUE(same_bits(xm, x.v)) << "XM written";
    EXPECT_TRUE(is_sentinel(fm[residuals])) << "FM(33) written";
    for (int i = 0; i < residuals; ++i) EXPECT_FALSE(is_sentinel(fm[i])) << "FM(" << i + 1 << ")";
    fm.resize(residuals);
    return {fm};
  }
};

// The model form written out plainly from the relation, step by step.
Outputs transcription(const Inputs& x) {
  std::vector<double> f(residuals + 1);
  const double qf = x(10) + x(11);
  const double pk = k * x(9);
  const double r = qf / pk;
  const double d = (x(18) - x(21)) / 6.0;
  f[1] = x(4) - x(16) * std::pow(x(7) * qf / pk, 1.7);
  f[2] = x(3) - std::log(x(15) * x(7) * qf) - 1.7 * (std::log(x(2)) - std::log(pk));
  f[3] = x(2) - x(5) - x(17) - x(4) * std::exp(c * x(14) * (1.0 / x(12) - 1.0 / x(2))) - x(3);
  f[4] = x(6) - x(44);
  f[5] = 2.20462 * (x(18) - x(21)) * x(8) - 587.45537990821 * x(19) * x(13);
  f[6] = x(20) - x(2);
  f[7] = x(21) - x(7);
  for (int n = 1; n <= 6; ++n) {
    const int j = 4 * (n - 1);
    const double ts = x(20 + j), tn = x(21 + j), sn = x(22 + j), te = x(23 + j);
    const double tm = (ts + te) * 0.5;
    const double e = std::exp(c * x(14) * (1.0 / x(12) - 1.0 / tm));
    const double num = 1.7 * r * x(16) * e * std::pow(r * tn, 0.7) + 1.0 / tn;
    const double den = 1.0 - 1.7 / tm - c * x(14) * x(16) * e * std::pow(r * tn, 1.7) / (tm * tm);
    f[8 + j] = sn - num / den;
    f[9 + j] = te - (ts + sn * d);
    f[10 + j] = x(25 + j) - (tn + d);
    f[11 + j] = x(24 + j) - te;
  }
  f[32] = 2.20462 * x(21) * x(8) - 587.45537990821 * x(1) * x(13);
  f.erase(f.begin());
  return {f};
}

// A physically plausible point: temperatures near 650 K, a pressure of some
// 150 kgf/cm2, an activation energy of 30 kcal/mol, run variable 1 to 100.
Inputs plant_point(std::uint32_t seed) {
  std::mt19937 gen(seed);
  auto u = [&gen](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(gen); };
  Inputs x;
  for (int i = 1; i <= inputs; ++i) x(i) = u(0.5, 2.0);
  x(2) = u(620.0, 680.0);
  x(7) = u(1.0, 5.0);
  x(9) = u(1.2e7, 1.8e7);
  x(10) = u(2.0, 8.0);
  x(11) = u(2.0, 8.0);
  x(12) = u(630.0, 670.0);
  x(14) = u(25000.0, 35000.0);
  x(16) = u(1e-4, 1e-2);
  x(18) = u(80.0, 100.0);
  for (int n = 1; n <= 6; ++n) {
    const int j = 4 * (n - 1);
    x(20 + j) = u(620.0, 700.0);  // Ts
    x(21 + j) = u(1.0, 100.0);    // tn
    x(22 + j) = u(-1.0, 1.0);     // Sn
    x(23 + j) = u(620.0, 700.0);  // Te
  }
  x(44) = u(620.0, 700.0);
  x(45) = u(80.0, 100.0);
  return x;
}

TEST_F(Deactc, ModelFormMatchesTheRelationAtPlantPoints) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const Inputs x = plant_point(seed);
    // The relation fixes the operation order, so the residuals match to the bit.
    const Outputs got = evaluate(x), want = transcription(x);
    for (int i = 1; i <= residuals; ++i) {
      EXPECT_TRUE(same_bits(got(i), want(i))) << "FM(" << i << ") " << got(i) << " " << want(i);
    }
  }
}

// The slope of each step is dT/dt of the start relation
//   g(t, T) = T - [XM5 + XM17 + ln(XM15 t QF) + 1.7 (ln T - ln PK)
//                  + XM16 (t QF / PK)^1.7 exp(c XM14 (1/XM12 - 1/T))] = 0,
// that is -g_t / g_T, here by central differences.
TEST_F(Deactc, StepSlopeIsTheImplicitDerivativeOfTheStartRelation) {
  Inputs x = plant_point(11);
  const double qf = x(10) + x(11), pk = k * x(9);
  auto g = [&](double t, double temp) {
    return temp -
           (x(5) + x(17) + std::log(x(15) * t * qf) + 1.7 * (std::log(temp) - std::log(pk)) +
            x(16) * std::pow(t * qf / pk, 1.7) * std::exp(c * x(14) * (1 / x(12) - 1 / temp)));
  };
  for (int n = 1; n <= 6; ++n) {
    const int j = 4 * (n - 1);
    x(22 + j) = 0.0;        // Sn = 0: FM(8+j) = -Gn
    x(23 + j) = x(20 + j);  // Te = Ts: the mean temperature is Ts
  }
  const Outputs f = evaluate(x);
  for (int n = 1; n <= 6; ++n) {
    const int j = 4 * (n - 1);
    const double t = x(21 + j), temp = x(20 + j);
    const double ht = 1e-5 * t, hT = 1e-5 * temp;
    const double g_t = (g(t + ht, temp) - g(t - ht, temp)) / (2 * ht);
    const double g_T = (g(t, temp + hT) - g(t, temp - hT)) / (2 * hT);
    const double slope = -g_t / g_T;
    EXPECT_NEAR(-f(8 + j), slope, 1e-6 * std::abs(slope)) << "step " << n;
  }
}

TEST_F(Deactc, HandCheckedPoints) {
  // log terms vanish: XM15 XM7 QF = 1 and XM2 = PK; no Arrhenius: XM14 = 0.
  Inputs a;
  a(2) = k, a(7) = 1, a(9) = 1, a(10) = 0.75, a(11) = 0.25, a(15) = 1, a(12) = 3;
  a(3) = 0.5, a(4) = 1.25, a(5) = 2, a(17) = 0.125;
  const Outputs fa = evaluate(a);
  EXPECT_EQ(fa(1), 1.25);  // XM16 = 0
  EXPECT_EQ(fa(2), 0.5);
  EXPECT_EQ(fa(3), k - 2.0 - 0.125 - 1.25 - 0.5);

  // Run term at 1: XM7 QF / PK = 1; run totals with XM18 - XM21 = 1.
  Inputs b;
  b(7) = 1, b(9) = 1, b(10) = k, b(4) = 3, b(16) = 0.5;
  b(18) = 5, b(21) = 4, b(8) = 1, b(19) = 1, b(13) = 1, b(1) = 0.5;
  const Outputs fb = evaluate(b);
  EXPECT_EQ(fb(1), 2.5);
  EXPECT_EQ(fb(5), 2.20462 - 587.45537990821);
  EXPECT_EQ(fb(32), 2.20462 * 4 - 587.45537990821 * 0.5);

  // Steps without the power term (XM16 = 0): the slope is
  // (1/tn) / (1 - 1.7/Tm) = 0.5 / 0.5 = 1 at tn = 2, Tm = 3.4; D = 0.25.
  Inputs s;
  s(9) = 1, s(10) = 1, s(12) = 2, s(14) = 100;
  s(18) = 3.5, s(21) = 2;
  for (int n = 1; n <= 6; ++n) {
    const int j = 4 * (n - 1);
    s(20 + j) = 3.4, s(21 + j) = 2, s(22 + j) = 1.5, s(23 + j) = 3.4;
  }
  s(44) = 3.4, s(45) = 2, s(6) = 3.5;
  const Outputs fs = evaluate(s);
  for (int n = 1; n <= 6; ++n) {
    const int j = 4 * (n - 1);
    SCOPED_TRACE("step " + std::to_string(n));
    EXPECT_EQ(fs(8 + j), 0.5);
    EXPECT_EQ(fs(9 + j), 3.4 - (3.4 + 1.5 * 0.25));
    EXPECT_EQ(fs(10 + j), -0.25);
    EXPECT_EQ(fs(11 + j), 0.0);
  }
  EXPECT_EQ(fs(4), 3.5 - 3.4);
  EXPECT_EQ(fs(6), 3.4);
  EXPECT_EQ(fs(7), 2.0);
}

TEST_F(Deactc, ConsistentStartPointSatisfiesTheStartRelation) {
  for (std::uint32_t seed : {21u, 22u}) {
    SCOPED_TRACE(seed);
    Inputs x = plant_point(seed);
    const double qf = x(10) + x(11), pk = k * x(9);
    x(4) = x(16) * std::pow(x(7) * qf / pk, 1.7);
    x(3) = std::log(x(15) * x(7) * qf) + 1.7 * (std::log(x(2)) - std::log(pk));
    x(5) = x(2) - x(17) - x(4) * std::exp(c * x(14) * (1 / x(12) - 1 / x(2))) - x(3);
    x(20) = x(2);
    x(21) = x(7);
    const Outputs f = evaluate(x);
    EXPECT_NEAR(f(1), 0.0, 1e-14 * x(4));
    EXPECT_NEAR(f(2), 0.0, 1e-14 * std::abs(x(3)));
    EXPECT_NEAR(f(3), 0.0, 1e-13 * x(2));
    EXPECT_EQ(f(6), 0.0);
    EXPECT_EQ(f(7), 0.0);
  }
}

TEST_F(Deactc, ZeroRunLengthHoldsEveryStepAtItsStart) {
  Inputs x = plant_point(31);
  x(18) = x(21);
  for (int n = 1; n <= 6; ++n) {
    const int j = 4 * (n - 1);
    x(21 + j) = x(21);    // tn
    x(23 + j) = x(20);    // Te
    x(20 + j) = x(20);    // Ts
    x(22 + j) = 1e6 * n;  // any slope: D = 0 removes it
  }
  x(44) = x(20);
  x(45) = x(21);
  x(6) = x(44);
  const Outputs f = evaluate(x);
  for (int n = 1; n <= 6; ++n) {
    const int j = 4 * (n - 1);
    EXPECT_EQ(f(9 + j), 0.0) << n;
    EXPECT_EQ(f(10 + j), 0.0) << n;
    EXPECT_EQ(f(11 + j), 0.0) << n;
  }
  EXPECT_EQ(f(4), 0.0);
  EXPECT_EQ(f(5), -587.45537990821 * x(19) * x(13));
}

TEST_F(Deactc, ZeroPressureGivesNonFiniteStartAndSlopeResidualsOnly) {
  Inputs x = plant_point(41);
  x(9) = 0.0;
  const Outputs f = evaluate(x);
  for (int i = 1; i <= residuals; ++i) {
    const bool through_pk = i == 1 || i == 2 || (i >= 8 && i <= 31 && (i - 8) % 4 == 0);
    EXPECT_EQ(std::isfinite(f(i)), !through_pk) << "FM(" << i << ") = " << f(i);
  }
}

// The structural form's multipliers as the model's incidence: for each
// residual, the inputs it depends on and how often each is counted.
struct Entry {
  int input;
  int times;
};

std::vector<std::vector<Entry>> multipliers() {
  std::vector<std::vector<Entry>> m(residuals + 1);
  m[1] = {{4, 1}, {7, 1}, {9, 1}, {10, 1}, {11, 1}, {16, 1}};
  m[2] = {{2, 1}, {3, 1}, {7, 1}, {9, 1}, {10, 1}, {11, 1}, {15, 1}};
  m[3] = {{2, 2}, {3, 1}, {4, 1}, {5, 1}, {12, 1}, {14, 1}, {17, 1}};
  m[4] = {{6, 1}, {44, 1}};
  m[5] = {{8, 1}, {13, 1}, {18, 1}, {19, 1}, {21, 1}};
  m[6] = {{2, 1}, {20, 1}};
  m[7] = {{7, 1}, {21, 1}};
  for (int n = 1; n <= 6; ++n) {
    const int j = 4 * (n - 1);
    const int ts = 20 + j, tn = 21 + j, sn = 22 + j, te = 23 + j;
    m[8 + j] = {{9, 3},  {10, 3}, {11, 3}, {12, 2}, {14, 3},
                {16, 2}, {ts, 4}, {tn, 3}, {sn, 1}, {te, 4}};
    m[9 + j] = {{18, 1}, {21, 1}, {ts, 1}, {sn, 1}, {te, 1}};
    m[10 + j] = {{18, 1}, {21, 1}, {tn, 1}, {25 + j, 1}};  // step 1: XM(21) twice
    m[11 + j] = {{te, 1}, {24 + j, 1}};
  }
  m[32] = {{1, 1}, {8, 1}, {13, 1}, {21, 1}};
  return m;
}

int multiplier(const std::vector<Entry>& row, int input) {
  int sum = 0;
  for (const Entry& e : row) sum += e.input == input ? e.times : 0;
  return sum;
}

TEST_F(Deactc, StructuralFormOfZeroInputsIsItsConstants) {
  const Outputs f = evaluate(Inputs{}, 1);
  EXPECT_EQ(f(1), 1.7 + k);
  EXPECT_EQ(f(2), 1.7 + k);
  EXPECT_EQ(f(3), 2.5032712632108707);
  EXPECT_EQ(f(5), 86409.57600925719);
  EXPECT_EQ(f(32), 2.20462);
  for (int i : {4, 6, 7}) EXPECT_TRUE(same_bits(f(i), 0.0)) << i;
  for (int n = 1; n <= 6; ++n) {
    const int j = 4 * (n - 1);
    EXPECT_EQ(f(8 + j), 8.7 + 3 * k) << n;
    EXPECT_EQ(f(9 + j), 6.0) << n;
    EXPECT_EQ(f(10 + j), 6.0) << n;
    EXPECT_TRUE(same_bits(f(11 + j), 0.0)) << n;
  }
}

TEST_F(Deactc, StructuralFormOfUnitInputsCountsEachInput) {
  Inputs ones;
  for (double& v : ones.v) v = 1.0;
  const Outputs f = evaluate(ones, 1);
  EXPECT_NEAR(f(8), 8.7 + 3 * k + 28, 1e-13);
  EXPECT_EQ(f(10), 6.0 + 4);
  const auto m = multipliers();
  const Outputs zero = evaluate(Inputs{}, 1);
  for (int i = 1; i <= residuals; ++i) {
    int total = 0;
    for (const Entry& e : m[static_cast<std::size_t>(i)]) total += e.times;
    EXPECT_NEAR(f(i) - zero(i), total, 1e-12) << "FM(" << i << ")";
  }
}

TEST_F(Deactc, StructuralFormHasTheStatedWholeNumberPartials) {
  std::mt19937 gen(5);
  Inputs x;
  for (double& v : x.v) v = std::uniform_real_distribution<>(-1.0, 1.0)(gen);
  const Outputs base = evaluate(x, 1);
  const auto m = multipliers();
  for (int input = 1; input <= inputs; ++input) {
    Inputs moved = x;
    moved(input) += 1.0;
    const Outputs f = evaluate(moved, 1);
    for (int i = 1; i <= residuals; ++i) {
      EXPECT_NEAR(f(i) - base(i), multiplier(m[static_cast<std::size_t>(i)], input), 1e-9)
          << "dFM(" << i << ")/dXM(" << input << ")";
    }
  }
}

// Where the model form depends on an input, the structural form counts it;
// where it does not, it does not: both forms have one incidence.
TEST_F(Deactc, StructuralFormHasTheIncidenceOfTheModelForm) {
  const Inputs x = plant_point(51);
  const Outputs base = evaluate(x);
  const auto m = multipliers();
  for (int input = 1; input <= inputs; ++input) {
    Inputs moved = x;
    moved(input) *= 1.001;
    const Outputs f = evaluate(moved);
    for (int i = 1; i <= residuals; ++i) {
      EXPECT_EQ(f(i) != base(i), multiplier(m[static_cast<std::size_t>(i)], input) > 0)
          << "FM(" << i << ") and XM(" << input << ")";
    }
  }
}

TEST_F(Deactc, OnlySpar1SelectsTheStructuralForm) {
  const Inputs x = plant_point(61);
  const Outputs model = evaluate(x, 0);
  for (std::int64_t spar : {std::int64_t{2}, std::int64_t{-1}, std::int64_t{7},
                            std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_TRUE(same_bits(evaluate(x, spar).v, model.v)) << spar;
  }
  const Outputs structural = evaluate(x, 1);
  EXPECT_FALSE(same_bits(structural.v, model.v));
  EXPECT_EQ(structural(4), x(6) + x(44));
}

}  // namespace
}  // namespace hcrkin::test
