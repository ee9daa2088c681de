// The rate equation's Jacobian: every value against a central difference of
// the rate form it belongs to, hand-derived values, the one logarithm taken
// from the host, and the operation order of rates and derivatives.
#include <hcrkin/hcrkin.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "derivative_check.h"
#include "rate_harness.h"
#include "support.h"

namespace hcrkin::test::rate {
namespace {

enum class Form { forward, reversible };

const char* name(Form form) { return form == Form::forward ? "forward" : "reversible"; }

// The forms each reaction has: the forward form always, the reversible one
// for rate group 1.
std::vector<std::pair<std::int64_t, Form>> every_reaction_and_form() {
  std::vector<std::pair<std::int64_t, Form>> cases;
  for (std::int64_t number = 1; number <= 13; ++number) {
    cases.push_back({number, Form::forward});
    if (has_reverse_term(number)) cases.push_back({number, Form::reversible});
  }
  return cases;
}

// 'S' and 'J' take the reversible form from LREV alone, whatever LREVR.
void structure_and_jacobian(RateCall& call, Form form, bool lrevr) {
  call.set_flags(form == Form::reversible, lrevr);
  call.call('S');
  call.call('J');
}

// The rate whose derivatives the form reports: the forward rate with both
// flags false, the reversible rate with both true.
double rate_of(RateCall call, Form form) {
  call.set_flags(form == Form::reversible, form == Form::reversible);
  call.call('R');
  return call.f[0];
}

std::string trace(std::int64_t number, Form form, std::uint64_t seed = 0) {
  std::ostringstream out;
  out << "L = " << number << ", " << name(form) << " form, seed " << seed;
  return out.str();
}

class RateJacobian : public HostFixture {};

TEST_F(RateJacobian, EveryValueMatchesACentralDifferenceOfItsRate) {
  for (auto [number, form] : every_reaction_and_form()) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(trace(number, form, seed));
      const RateCall point = random_call(number, seed);
      RateCall call = point;
      structure_and_jacobian(call, form, false);
      ASSERT_EQ(call.nz, form == Form::reversible ? 7 : 5);
      RateCall other_lrevr = point;
      structure_and_jacobian(other_lrevr, form, true);
      EXPECT_TRUE(same_bits(other_lrevr.values(), call.values()));

      conformance::SparseJacobian jacobian{std::vector<std::int64_t>(call.columns().size(), 1),
                                           call.columns(), call.values()};
      auto residual = [&, reaction_form = form](const std::vector<double>& x,
                                                std::vector<double>& f) {
        RateCall probe = point;
        probe.x = x;
        f[0] = rate_of(probe, reaction_form);
      };
      std::vector<std::int64_t> every_column;
      for (std::int64_t c = 1; c <= layout::size; ++c) every_column.push_back(c);
      const auto report =
          conformance::check_derivatives(residual, 1, point.x, jacobian, every_column);
      EXPECT_TRUE(report.ok()) << "worst " << report.worst_error << " at X(" << report.worst_col
                               << "), " << report.wrong.size() << " wrong, "
                               << report.missing.size() << " missing";
    }
  }
}

// Hand-derived at hand_call() with the host's logarithm answering 0.375:
// L = 1 has k = 2, p = 0.5, C(a2)^p = 2, C(a2)^(p-1) = 0.5, C(a2)^(q-p) = 256,
// D = 5 * 2 - 64 / (0.25 * 256) = 9; L = 5 has k = 3, p = 2.5,
// C(a2)^p = 32, C(a2)^(p-1) = 8.
TEST_F(RateJacobian, HandDerivedValuesWithTheHostsLogarithm) {
  struct Case {
    std::int64_t number;
    Form form;
    std::vector<double> values;
  };
  const Case cases[] = {
      {1, Form::forward, {30.0, 20.0, 60.0 * 0.375, 12.0, 7.5}},
      {1, Form::reversible, {27.0, 18.0, 54.0 * 0.375, 12.0, 6.0 * (1.25 + 1.0), -0.09375, 24.0}},
      {5, Form::forward, {480.0, 480.0, 1440.0 * 0.375, 288.0, 900.0}},
  };
  host().ln = [](double) { return 0.375; };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace(c.number, c.form));
    RateCall call = hand_call(c.number);
    structure_and_jacobian(call, c.form, false);
    EXPECT_TRUE(same_bits(call.values(), c.values));
  }
}

TEST_F(RateJacobian, OneLogarithmPerJacobianOnTheEntryOfXItself) {
  for (auto [number, form] : every_reaction_and_form()) {
    SCOPED_TRACE(trace(number, form));
    RateCall call = random_call(number, 7);
    call.set_flags(form == Form::reversible, form == Form::reversible);
    host().clear_log();
    call.call('R');
    call.call('S');
    EXPECT_TRUE(host().calls().empty());
    call.call('J');
    const auto calls = host().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].service, "KSV_DLN");
    ASSERT_EQ(calls[0].addresses.size(), 1u);
    EXPECT_EQ(calls[0].addresses[0], &call.x[position_of(a2) - 1]);
    EXPECT_TRUE(same_bits(calls[0].reals.at(0), call.c(a2)));
  }
}

TEST_F(RateJacobian, UnitBaseMakesTheExponentEntryZero) {
  for (auto [number, form] : every_reaction_and_form()) {
    SCOPED_TRACE(trace(number, form));
    RateCall call = random_call(number, 11);
    call.c(a2) = 1.0;
    structure_and_jacobian(call, form, false);
    EXPECT_EQ(call.jval[2], 0.0);
    // C(a2)^p = 1: the reactant's entry is k * A.
    EXPECT_EQ(call.jval[3], call.at(call.jcol[0]) * call.at(layout::multiplier));
  }
}

// a1 = a2: the reactant and the powered component are one variable, listed
// twice. At hand_call() with C(a1) = C(a2) = 4, L = 1: entry 4 is
// k A C^p = 12, entry 5 is k A C p C^(p-1) = 6 forward and
// 6 (1 + 4 * 64 / (0.25 * 256 * 4)) = 12 reversible.
TEST_F(RateJacobian, SameComponentTwiceIsListedTwice) {
  const std::pair<Form, double> cases[] = {{Form::forward, 6.0}, {Form::reversible, 12.0}};
  for (auto [form, powered] : cases) {
    SCOPED_TRACE(name(form));
    RateCall call = hand_call(1);
    call.icomp = {a2, a2};
    structure_and_jacobian(call, form, false);
    ASSERT_GE(call.nz, 5);
    EXPECT_EQ(call.jcol[3], position_of(a2));
    EXPECT_EQ(call.jcol[4], position_of(a2));
    EXPECT_EQ(call.jval[3], 12.0);
    EXPECT_EQ(call.jval[4], powered);

    const RateCall point = call;
    conformance::SparseJacobian jacobian{std::vector<std::int64_t>(call.columns().size(), 1),
                                         call.columns(), call.values()};
    auto residual = [&, reaction_form = form](const std::vector<double>& x,
                                              std::vector<double>& f) {
      RateCall probe = point;
      probe.x = x;
      f[0] = rate_of(probe, reaction_form);
    };
    EXPECT_TRUE(conformance::check_derivatives(residual, 1, point.x, jacobian).ok());
  }
}

// The derivative by C(a2) takes C(a2)^(p-1) from a power of its own. Found
// here: a point where that power and C(a2)^p / C(a2) lead to entries that
// differ in the last bit, so that the test tells the two apart.
TEST_F(RateJacobian, PowerOfExponentMinusOneIsItsOwn) {
  for (Form form : {Form::forward, Form::reversible}) {
    SCOPED_TRACE(name(form));
    bool found = false;
    for (std::uint64_t seed = 1; seed <= 2000 && !found; ++seed) {
      RateCall call = random_call(1, seed);
      const double k = call.at(layout::factors), a = call.at(layout::multiplier);
      const double c1 = call.c(a1), c2 = call.c(a2), p = call.at(layout::parameters + 12);
      const double cb = call.c(b), kq = call.at(layout::equilibrium), q = call.q();
      auto powered_entry = [&](double c2_p1) {
        if (form == Form::forward) return k * a * c1 * p * c2_p1;
        return k * a * (c1 * p * c2_p1 + (q - p) * cb / (kq * std::pow(c2, q - p) * c2));
      };
      const double own = powered_entry(std::pow(c2, p - 1.0));
      const double divided = powered_entry(std::pow(c2, p) / c2);
      if (same_bits(own, divided)) continue;
      found = true;
      structure_and_jacobian(call, form, false);
      EXPECT_TRUE(same_bits(call.jval[4], own)) << call.jval[4] << " vs " << own;
    }
    EXPECT_TRUE(found);
  }
}

// The documented operation order, to the bit: left to right, no fused
// multiply-add. The alternative groupings differ at some of these points,
// so the comparison has teeth.
TEST_F(RateJacobian, RatesAndDerivativesFollowTheDocumentedOperationOrder) {
  int regrouped_differs = 0;
  for (auto [number, form] : every_reaction_and_form()) {
    for (std::uint64_t seed = 100; seed < 140; ++seed) {
      SCOPED_TRACE(trace(number, form, seed));
      RateCall call = random_call(number, seed);
      call.set_flags(form == Form::reversible, false);
      call.call('S');
      const double k = call.at(call.jcol[0]), a = call.at(layout::multiplier);
      const double p = call.at(call.jcol[2]);
      const double c1 = call.c(a1), c2 = call.c(a2), cb = call.c(b);
      const double kq = call.at(layout::equilibrium), q = call.q();
      const double ln = std::log(c2), c2_p = std::pow(c2, p), c2_p1 = std::pow(c2, p - 1.0);
      const double c2_qp = std::pow(c2, q - p);

      double rate = 0.0, regrouped = 0.0;
      std::vector<double> expected;
      if (form == Form::forward) {
        rate = k * a * c1 * c2_p;
        regrouped = k * (a * (c1 * c2_p));
        expected = {a * c1 * c2_p, k * c1 * c2_p, k * a * c1 * c2_p * ln, k * a * c2_p,
                    k * a * c1 * p * c2_p1};
      } else {
        rate = c1 * (k * a) * c2_p - (k * a / kq) * (cb / c2_qp);
        regrouped = k * (a * (c1 * c2_p)) - (k * a * cb) / (kq * c2_qp);
        const double d = c1 * c2_p - cb / (kq * c2_qp);
        expected = {a * d,
                    k * d,
                    k * a * d * ln,
                    k * a * c2_p,
                    k * a * (c1 * p * c2_p1 + (q - p) * cb / (kq * c2_qp * c2)),
                    -k * a / (kq * c2_qp),
                    k * a * cb / (kq * kq * c2_qp)};
      }
      regrouped_differs += same_bits(rate, regrouped) ? 0 : 1;
      EXPECT_TRUE(same_bits(rate_of(call, form), rate));
      call.call('J');
      EXPECT_TRUE(same_bits(call.values(), expected));
    }
  }
  EXPECT_GT(regrouped_differs, 0);
}

// Nothing is tested before a power, a quotient or the logarithm: IEEE
// infinities and NaN come back as the arithmetic gives them.
TEST_F(RateJacobian, IeeeResultsPassThrough) {
  const double inf = std::numeric_limits<double>::infinity();
  RateCall call = hand_call(1);
  call.c(a2) = 0.0;  // p = 0.5: C^p = 0, C^(p-1) = inf, ln C = -inf
  structure_and_jacobian(call, Form::forward, false);
  EXPECT_EQ(call.jval[0], 0.0);
  EXPECT_TRUE(std::isnan(call.jval[2]));  // 0 * -inf
  EXPECT_EQ(call.jval[4], inf);
  call.call('R');
  EXPECT_EQ(call.f[0], 0.0);

  RateCall zero_k = hand_call(1);
  zero_k.at(layout::equilibrium) = 0.0;
  zero_k.set_flags(true, true);
  zero_k.call('R');
  EXPECT_EQ(zero_k.f[0], -inf);  // 60 - (6 / 0) * (64 / 256)
  zero_k.call('J');
  EXPECT_EQ(zero_k.nz, 7);
  EXPECT_EQ(zero_k.jval[0], -inf);

  RateCall negative = hand_call(1);
  negative.c(a2) = -4.0;  // (-4)^0.5
  negative.call('R');
  EXPECT_TRUE(std::isnan(negative.f[0]));
}

}  // namespace
}  // namespace hcrkin::test::rate
