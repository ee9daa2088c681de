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

#include "models/models.h"
#include "models/protocol.h"

namespace hcrkin::models {
namespace {

constinit Registration registration{};

constexpr int fractions = 98;
constexpr int first_slot = 11;     // XM index of the slot of fraction 1
constexpr int first_output = 109;  // XM index of the variable of fraction 1
constexpr int max_members = 5;

// A member's term: the parameter slot XM(slot), times the weight W(weight),
// or alone when weight is 0.
struct Term {
  std::int8_t slot;
  std::int8_t weight;
};

// Fractions first .. first + size - 1. An own group (source 0) forms them
// from its terms; any other group repeats the fractions of the group that
// starts at fraction source, and reads no slot of its own.
struct Group {
  std::int8_t first;
  std::int8_t size;
  std::int8_t source;
  Term terms[max_members];
};

constexpr std::int8_t own = 0;

// clang-format off
constexpr Group groups[] = {
    { 1, 5, own, {{11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 0}}},
    { 6, 4, own, {{16, 1}, {17, 2}, {18, 3}, {19, 4}}},
    {10, 4,   6, {}},
    {14, 3, own, {{24, 1}, {25, 2}, {26, 3}}},
    {17, 3,  14, {}},
    {20, 2, own, {{30, 1}, {31, 2}}},
    {22, 2, own, {{32, 1}, {33, 2}}},
    {24, 2, own, {{34, 3}, {35, 0}}},
    {26, 2, own, {{36, 3}, {37, 0}}},
    {28, 2,  26, {}},
    {30, 2,  26, {}},
    {32, 2,  26, {}},
    {34, 2,  26, {}},
    {36, 2,  26, {}},
    {38, 2,  26, {}},
    {40, 2,  26, {}},
    {42, 2,  26, {}},
    {44, 2, own, {{54, 4}, {55, 0}}},
    {46, 2,  44, {}},
    {48, 3, own, {{58, 4}, {59, 0}, {60, 0}}},
    {51, 3, own, {{61, 4}, {62, 0}, {63, 0}}},
    {54, 4, own, {{64, 1}, {65, 2}, {66, 3}, {67, 4}}},
    {58, 4, own, {{68, 1}, {69, 2}, {70, 3}, {71, 4}}},
    {62, 3, own, {{72, 1}, {73, 2}, {74, 3}}},
    {65, 3, own, {{75, 1}, {76, 2}, {77, 3}}},
    {68, 2, own, {{78, 1}, {79, 2}}},
    {70, 2, own, {{80, 1}, {81, 2}}},
    {72, 2, own, {{82, 4}, {83, 0}}},
    {74, 5, own, {{84, 2}, {85, 3}, {86, 4}, {87, 0}, {88, 0}}},
    {79, 5,  74, {}},
    {84, 5,  74, {}},
    {89, 5,  74, {}},
    {94, 5, own, {{104, 2}, {105, 3}, {106, 4}, {107, 0}, {108, 0}}},
};
// clang-format on

// The groups cover FRAC(1..98) in order; an own group's members use their
// own slots XM(10 + k) and valid weights; a repeating group repeats an
// earlier own group of its size.
constexpr bool groups_are_consistent() {
  int next = 1;
  for (const Group& g : groups) {
    if (g.first != next || g.size < 1 || g.size > max_members) return false;
    next += g.size;
    if (g.source == own) {
      for (int m = 0; m < max_members; ++m) {
        const Term& t = g.terms[m];
        const bool used = m < g.size;
        if (used && (t.slot != first_slot - 1 + g.first + m || t.weight < 0 || t.weight > 4)) {
          return false;
        }
        if (!used && (t.slot != 0 || t.weight != 0)) return false;
      }
      continue;
    }
    bool found = false;
    for (const Group& s : groups) {
      if (&s == &g) break;
      found = found || (s.first == g.source && s.source == own && s.size == g.size);
    }
    if (!found) return false;
  }
  return next == fractions + 1;
}
static_assert(groups_are_consistent());

// W(1..4) from the weighting inputs; w[0] is unused (a term without weight).
struct Weights {
  double w[5];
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
