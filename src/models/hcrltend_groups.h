// The group table of HCRLTEND, the light-ends distribution model
// (models/hcrltend.cpp): which fractions form a group, the terms of each
// member, and which groups repeat an earlier one. The model evaluates from
// this table; the description of the library for integrators (hcrhost
// describe) reads the same one.
#pragma once

#include <cstdint>

namespace hcrkin::models::light_ends {

inline constexpr int fractions = 98;
inline constexpr int weighting_inputs = 4;  // XM(1..4), one weight W(i) each
inline constexpr int first_slot = 11;       // XM index of the slot of fraction 1
inline constexpr int first_output = 109;    // XM index of the variable of fraction 1
inline constexpr int input_count = first_output - 1 + fractions;  // XM(1..206)
inline constexpr int max_members = 5;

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

inline constexpr std::int8_t own = 0;

// clang-format off
inline constexpr Group groups[] = {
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
        if (used && (t.slot != first_slot - 1 + g.first + m || t.weight < 0 ||
                     t.weight > weighting_inputs)) {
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

}  // namespace hcrkin::models::light_ends
