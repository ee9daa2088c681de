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

#include "models/deactc_tables.h"
#include "models/models.h"
#include "models/protocol.h"

namespace hcrkin::models {
namespace {

using namespace deactivation;

constinit Registration registration{};

// The values of the inputs of integration step n, laid out by step_layout.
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
  const StepLayout at = step_layout(n);
  return {at.j, xm(at.ts), xm(at.tn), xm(at.sn), xm(at.te), xm(at.next_ts), xm(at.next_tn)};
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

// The structural form, from its rows (models/deactc_tables.h).
void structural_form(ConstVariables xm, Residuals fm) {
  for (const Row& row : structural_rows) {
    for (int n = 1; n <= (row.per_step ? steps : 1); ++n) {
      const int j = shift(n);
      double sum = row.constant;
      for (const Input& input : row.inputs) {
        const int index = index_at(input, j);
        for (int t = 0; t < input.times; ++t) sum += xm(index);  // unused entries read nothing
      }
      fm(residual_at(row, j)) = sum;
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
