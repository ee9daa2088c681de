// The rate groups of the kinetic network: which reactions share a group
// factor and where each reaction finds its exponent, and the variables of
// the rate equation in the order of its structure listing. The rate
// equation (rates/rate.cpp) takes its positions from these tables; the
// description of the library for integrators (hcrhost describe) and the
// recorder's call footprints read the same ones.
#pragma once

#include <cstdint>
#include <span>

namespace hcrkin::rates {

// A rate group: consecutive reactions that share the group factor
// k = X(R(7) + factor) and take their exponents p from consecutive positions
// starting at X(R(8) + first_exponent), or all the same one when the group
// shares its exponent. Only group 1 knows a reverse term.
struct RateGroup {
  std::int64_t first_reaction;
  std::int64_t last_reaction;
  std::int64_t factor;
  std::int64_t first_exponent;
  bool shared_exponent;
  bool reverse_term;
};

// Groups 2 and 3 share a group factor; reactions 5 and 6 share an exponent,
// so that twelve exponents serve thirteen reactions.
// clang-format off
inline constexpr RateGroup rate_groups[] = {
  // reactions  factor  first exponent  shared exponent  reverse term
  { 1,  4,      0,      12,             false,           true },
  { 5,  6,      1,      16,             true,            false},
  { 7, 10,      1,      17,             false,           false},
  {11, 12,      2,      21,             false,           false},
  {13, 13,      3,      23,             false,           false},
};
// clang-format on

inline constexpr std::int64_t first_reaction = 1;
inline constexpr std::int64_t last_reaction = 13;

// The group of a reaction number; none outside 1 to 13.
constexpr const RateGroup* find_group(std::int64_t reaction) {
  for (const RateGroup& group : rate_groups) {
    if (reaction >= group.first_reaction && reaction <= group.last_reaction) return &group;
  }
  return nullptr;
}

// A reaction number of 1 to 13 and its rate group: the offsets from R(7) of
// its group factor and from R(8) of its exponent.
struct Reaction {
  std::int64_t number;
  const RateGroup& group;

  constexpr std::int64_t factor_offset() const { return group.factor; }
  constexpr std::int64_t exponent_offset() const {
    return group.first_exponent + (group.shared_exponent ? 0 : number - group.first_reaction);
  }
};

// The groups cover the reaction numbers 1 to 13 one after the other.
constexpr bool groups_cover_reactions() {
  std::int64_t next = first_reaction;
  for (const RateGroup& group : rate_groups) {
    if (group.first_reaction != next || group.last_reaction < group.first_reaction) return false;
    next = group.last_reaction + 1;
  }
  return next == last_reaction + 1;
}
static_assert(groups_cover_reactions());

// The exponents of all reactions lie at X(R(8) + first) to X(R(8) + last).
struct OffsetRange {
  std::int64_t first;
  std::int64_t last;
};
constexpr OffsetRange exponent_offsets() {
  OffsetRange out{rate_groups[0].first_exponent, rate_groups[0].first_exponent};
  for (const RateGroup& group : rate_groups) {
    for (std::int64_t l = group.first_reaction; l <= group.last_reaction; ++l) {
      const std::int64_t offset = Reaction{l, group}.exponent_offset();
      out.first = offset < out.first ? offset : out.first;
      out.last = offset > out.last ? offset : out.last;
    }
  }
  return out;
}

// The variables of the rate equation.
enum class Variable {
  group_factor,  // k
  multiplier,    // A
  exponent,      // p
  reactant,      // C(a1)
  powered,       // C(a2), the base of every power
  product,       // C(b), reverse term only
  equilibrium,   // K, reverse term only
};

// The forward form k·A·C(a1)·C(a2)^p, or the reversible form with the
// reverse term -(k·A/K)·C(b)/C(a2)^(q - p).
enum class Form { forward, reversible };

// The structure listing of each form: the variables whose positions 'S'
// lists, in this order, and whose partial derivatives 'J' gives in the same
// order.
// clang-format off
inline constexpr Variable forward_variables[] = {
    Variable::group_factor, Variable::multiplier, Variable::exponent, Variable::reactant,
    Variable::powered};
inline constexpr Variable reversible_variables[] = {
    Variable::group_factor, Variable::multiplier, Variable::exponent, Variable::reactant,
    Variable::powered,      Variable::product,    Variable::equilibrium};
// clang-format on

constexpr std::span<const Variable> structure_variables(Form form) {
  if (form == Form::reversible) return reversible_variables;
  return forward_variables;
}

// The form of one call. LREV alone switches the structure and the Jacobian
// to the reversible form; the residual takes the reverse term only when
// LREVR holds as well. Only a group with a reverse term looks at the flags,
// each given as a callable that reads it, so that the others never read
// them.
template <class Flag>
constexpr Form jacobian_form(const Reaction& rx, const Flag& lrev) {
  return rx.group.reverse_term && lrev() ? Form::reversible : Form::forward;
}
template <class Flag, class ResidualFlag>
constexpr Form residual_form(const Reaction& rx, const Flag& lrev, const ResidualFlag& lrevr) {
  return rx.group.reverse_term && lrev() && lrevr() ? Form::reversible : Form::forward;
}

// The entry of the index record that locates a variable.
constexpr int record_entry(Variable v) {
  switch (v) {
    case Variable::group_factor:
      return 7;
    case Variable::multiplier:
      return 5;
    case Variable::exponent:
      return 8;
    case Variable::reactant:
    case Variable::powered:
    case Variable::product:
      return 3;
    case Variable::equilibrium:
      return 6;
  }
  return 0;
}

// The position in X of variable v of reaction rx, for the arguments of a
// call: args.r(k) gives R(k), args.icomp(k) ICOMP(k) and args.iprod(k)
// IPROD(k). Only what the variable needs is read.
template <class Call>
constexpr std::int64_t position(Variable v, const Reaction& rx, const Call& args) {
  // C(j) = X(R(3) + j - 1).
  const auto component = [&](std::int64_t j) {
    return args.r(record_entry(Variable::reactant)) + j - 1;
  };
  switch (v) {
    case Variable::group_factor:
      return args.r(record_entry(Variable::group_factor)) + rx.factor_offset();
    case Variable::multiplier:
      return args.r(record_entry(Variable::multiplier));
    case Variable::exponent:
      return args.r(record_entry(Variable::exponent)) + rx.exponent_offset();
    case Variable::reactant:
      return component(args.icomp(1));
    case Variable::powered:
      return component(args.icomp(2));
    case Variable::product:
      return component(args.iprod(1));
    case Variable::equilibrium:
      return args.r(record_entry(Variable::equilibrium));
  }
  return 0;
}

}  // namespace hcrkin::rates
