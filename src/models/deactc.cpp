// DEACTC, the catalyst deactivation model. A temperature T and a run
// variable t are tied by an implicit relation with an Arrhenius factor and a
// power of t,
//   T = XM(5) + XM(17) + ln(XM(15) t QF) + 1.7 (ln T - ln PK)
//       + XM(16) (t QF / PK)^1.7 exp(c XM(14) (1/XM(12) - 1/T)),
// stated at the start of the run (t = XM(7), T = XM(2)) and then integrated
// from t = XM(21) to t = XM(18) in six implicit steps whose slope is dT/dt of
// the same relation at the step's start t and mean temperature.
//
// Inputs XM(1..45), residuals FM(1..32). Arithmetic is unguarded: invalid
// inputs give IEEE infinities or NaN in FM.
#include <cmath>
#include <cstdint>

#include "models/models.h"
#include "models/protocol.h"

namespace hcrkin::models {
namespace {

constinit Registration registration{};

// Pa to kilogram-force per square centimetre: the double of the
// single-precision value nearest to 1.019716e-5 (not 1/98066.5).
constexpr double k = 1.0197160008829087e-05;
constexpr double c = 0.5032712632108707;  // 1/1.987, 1 / gas constant in cal/(mol K)
constexpr double run_exponent = 1.7;
constexpr double slope_exponent = 0.7;
constexpr double mass_factor = 2.20462;  // pounds per kilogram
constexpr double rate_factor = 587.45537990821;
constexpr int steps = 6;
constexpr int step_inputs = 4;  // inputs, and residuals, per integration step

// The inputs of integration step n, at j = 4 (n - 1). The "next" inputs of
// the sixth step are the run's end state XM(44), XM(45).
struct Step {
  int j;
  double ts;       // start temperature
  double tn;       // run variable at the step's start
  double sn;       // slope
  double te;       // end temperature
  double next_ts;  // next step's start temperature
  double next_tn;  // next step's run variable
};

Step step(ConstVariables xm, int n) {
  const int j = step_inputs * (n - 1);
  return {j, xm(20 + j), xm(21 + j), xm(22 + j), xm(23 + j), xm(24 + j), xm(25 + j)};
}

double arrhenius(double activation, double t_ref, double t) {
  return std::exp(activation * (1.0 / t_ref - 1.0 / t));
}

void model_form(ConstVariables xm, Residuals fm) {
  const double qf = xm(10) + xm(11);
  const double pk = k * xm(9);
  const double r = qf / pk;
  const double d = (xm(18) - xm(21)) / steps;
  const double activation = c * xm(14);

  fm(1) = xm(4) - xm(16) * std::pow(xm(7) * qf / pk, run_exponent);
  fm(2) = xm(3) - std::log(xm(15) * xm(7) * qf) - run_exponent * (std::log(xm(2)) - std::log(pk));
  fm(3) = xm(2) - xm(5) - xm(17) - xm(4) * arrhenius(activation, xm(12), xm(2)) - xm(3);
  fm(4) = xm(6) - xm(44);
  fm(5) = mass_factor * (xm(18) - xm(21)) * xm(8) - rate_factor * xm(19) * xm(13);
  fm(6) = xm(20) - xm(2);
  fm(7) = xm(21) - xm(7);

  for (int n = 1; n <= steps; ++n) {
    const Step s = step(xm, n);
    const double tm = (s.ts + s.te) * 0.5;
    const double en = arrhenius(activation, xm(12), tm);
    const double numerator =
        run_exponent * r * xm(16) * en * std::pow(r * s.tn, slope_exponent) + 1.0 / s.tn;
    const double denominator =
        1.0 - run_exponent / tm -
        activation * xm(16) * en * std::pow(r * s.tn, run_exponent) / (tm * tm);
    const double slope = numerator / denominator;
    fm(8 + s.j) = s.sn - slope;
    fm(9 + s.j) = s.te - (s.ts + s.sn * d);
    fm(10 + s.j) = s.next_tn - (s.tn + d);
    fm(11 + s.j) = s.next_ts - s.te;
  }

  fm(32) = mass_factor * xm(21) * xm(8) - rate_factor * xm(1) * xm(13);
}

// The structural form: each residual is a constant plus the inputs its model
// form depends on, each added as often as its multiplier says, so every
// partial derivative is a positive whole number exactly where the model form
// depends on the input. Rows marked per step stand for the six steps: their
// residual and the inputs marked "shifts" move by j = 4 (n - 1).
struct Input {
  std::int8_t index;  // XM index (of the first step, when it shifts)
  std::int8_t times;  // multiplier; 0 marks an unused entry
  bool shifts;
};

struct Row {
  int residual;  // FM index (of the first step, when per step)
  double constant;
  bool per_step;
  Input inputs[10];
};

constexpr Input in(int index, int times = 1) {
  return {static_cast<std::int8_t>(index), static_cast<std::int8_t>(times), false};
}
constexpr Input step_in(int index, int times = 1) {
  return {static_cast<std::int8_t>(index), static_cast<std::int8_t>(times), true};
}

// clang-format off
constexpr Row structural_rows[] = {
    { 1, 1.7 + k,            false, {in(4), in(7), in(9), in(10), in(11), in(16)}},
    { 2, 1.7 + k,            false, {in(2), in(3), in(7), in(9), in(10), in(11), in(15)}},
    { 3, 2.5032712632108707, false, {in(2, 2), in(3), in(4), in(5), in(12), in(14), in(17)}},
    { 4, 0.0,                false, {in(6), in(44)}},
    { 5, 86409.57600925719,  false, {in(8), in(13), in(18), in(19), in(21)}},
    { 6, 0.0,                false, {in(2), in(20)}},
    { 7, 0.0,                false, {in(7), in(21)}},
    { 8, 8.7 + 3.0 * k,      true,  {in(9, 3), in(10, 3), in(11, 3), in(12, 2), in(14, 3), in(16, 2),
                                     step_in(20, 4), step_in(21, 3), step_in(22), step_in(23, 4)}},
    { 9, 6.0,                true,  {in(18), in(21), step_in(20), step_in(22), step_in(23)}},
    {10, 6.0,                true,  {in(18), in(21), step_in(21), step_in(25)}},
    {11, 0.0,                true,  {step_in(23), step_in(24)}},
    {32, mass_factor,        false, {in(1), in(8), in(13), in(21)}},
};
// clang-format on

// Every residual FM(1..32) has exactly one row.
constexpr bool rows_cover_each_residual_once() {
  int count[33] = {};
  for (const Row& row : structural_rows) {
    for (int n = 1; n <= (row.per_step ? steps : 1); ++n) {
      const int residual = row.residual + step_inputs * (n - 1);
      if (residual < 1 || residual > 32) return false;
      ++count[residual];
    }
  }
  for (int i = 1; i <= 32; ++i) {
    if (count[i] != 1) return false;
  }
  return true;
}
static_assert(rows_cover_each_residual_once());

void structural_form(ConstVariables xm, Residuals fm) {
  for (const Row& row : structural_rows) {
    for (int n = 1; n <= (row.per_step ? steps : 1); ++n) {
      const int j = step_inputs * (n - 1);
      double sum = row.constant;
      for (const Input& input : row.inputs) {
        const int index = input.index + (input.shifts ? j : 0);
        for (int t = 0; t < input.times; ++t) sum += xm(index);  // unused entries read nothing
      }
      fm(row.residual + j) = sum;
    }
  }
}

void evaluate(ConstVariables xm, Residuals fm, std::int64_t spar) {
  if (spar == 1) {
    structural_form(xm, fm);
  } else {
    model_form(xm, fm);
  }
}

}  // namespace

void deactc(ConstVariables xm, Residuals fm, std::int64_t* iflag) {
  run_protocol(registration, xm, fm, iflag, evaluate);
}

}  // namespace hcrkin::models
