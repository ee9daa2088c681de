// HCRLTEND, the light-ends distribution model: 98 split fractions of light
// ends, in groups. Within a group each member's fraction is its term over
// the sum of the group's terms, a term being a parameter slot times one of
// four weights, or the slot alone; some groups repeat the fractions of an
// earlier group. FM(k) = XM(108 + k) - FRAC(k).
//
// Inputs: XM(1..4) weighting inputs, XM(5..10) not read, XM(11..108) the
// parameter slots (slot of fraction k: XM(10 + k)), XM(109..206) the output
// variables. Arithmetic is unguarded: a group whose terms sum to zero gives
// NaN fractions.
#include <cstdint>

#include "models/hcrltend_groups.h"
#include "models/models.h"
#include "models/protocol.h"

namespace hcrkin::models {
namespace {

using namespace light_ends;

constinit Registration registration{};

// W(1..4) from the weighting inputs; w[0] is unused (a term without weight).
struct Weights {
  double w[weighting_inputs + 1];
};

// A non-positive weighting input counts as 1; nothing else is repaired.
double weighting(double value) { return value <= 0.0 ? 1.0 : value; }

Weights weights(ConstVariables xm) {
  const double a1 = weighting(xm(1));
  const double a2 = weighting(xm(2));
  const double a3 = weighting(xm(3));
  const double a4 = weighting(xm(4));
  const double aw = 3.0 + a1 + a2 + a3 + a4;
  return {{0.0, 7.0 * a1 / aw, 7.0 * a2 / aw, 7.0 * a3 / aw, 7.0 * a4 / aw}};
}

// The evaluation's own copy of the 98 parameter slots, addressed by XM index.
struct Slots {
  double values[fractions];
  double operator()(int xm_index) const { return values[xm_index - first_slot]; }
};

Slots copy_slots(ConstVariables xm) {
  Slots s;
  for (int i = 0; i < fractions; ++i) s.values[i] = xm(first_slot + i);
  return s;
}

void own_fractions(const Group& g, const Slots& slots, const Weights& w, View1<double> frac) {
  double terms[max_members];
  double sum = 0.0;
  for (int m = 0; m < g.size; ++m) {
    const Term& t = g.terms[m];
    terms[m] = t.weight == 0 ? slots(t.slot) : slots(t.slot) * w.w[t.weight];
    sum = m == 0 ? terms[m] : sum + terms[m];
  }
  for (int m = 0; m < g.size; ++m) frac(g.first + m) = terms[m] / sum;
}

void evaluate(ConstVariables xm, Residuals fm, std::int64_t /*spar: no effect*/) {
  const Weights w = weights(xm);
  const Slots slots = copy_slots(xm);
  double storage[fractions];
  const View1<double> frac(storage);
  for (const Group& g : groups) {
    if (g.source == own) {
      own_fractions(g, slots, w, frac);
    } else {
      for (int m = 0; m < g.size; ++m) frac(g.first + m) = frac(g.source + m);
    }
  }
  for (int k = 1; k <= fractions; ++k) fm(k) = xm(first_output - 1 + k) - frac(k);
}

}  // namespace

void hcrltend(ConstVariables xm, Residuals fm, std::int64_t* iflag) {
  run_protocol(registration, xm, fm, iflag, evaluate);
}

}  // namespace hcrkin::models
