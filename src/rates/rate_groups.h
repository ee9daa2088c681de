// The rate groups of the kinetic network: which reactions share a group
// factor and where each reaction finds its exponent. The rate equation
// (rates/rate.cpp) takes its positions from this table; the description of
// the library for integrators (hcrhost describe) reads the same table.
#pragma once

#include <cstdint>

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

}  // namespace hcrkin::rates
