// The fixed component slate of the reactor stream: light gases, then
// hydrocarbon lumps of rising molecular weight (some carrying sulfur or
// nitrogen), up to heavy lumps near 700 kg/kmol. One constant table holds
// every per-component coefficient; the index sets the equations iterate over
// (liquid and heavy ranges, aromatic, sulfur and nitrogen components) are
// derived from it at compile time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ranges>

namespace hcrkin::reactor {

// Where a component sits in the stream: the light gases take part in no
// equation; the liquid is everything after them, and its heavy part is a
// trailing run of component numbers (not a molecular-weight cut).
enum class Cut { gas, liquid, heavy };

struct Component {
  int number;               // j, 1-based, the host's order of component flows
  double molecular_weight;  // MW(j), kg/kmol
  double aromatic_weight;   // w(j): coefficient of C(j) in the aromatics sum V(5)
  int sulfur_atoms;         // s(j), per molecule
  int nitrogen_atoms;       // n(j), per molecule
  int aromatic_carbons;     // a(j): carbon atoms in aromatic rings only
  int nitrogen_weight;      // block parameter P(i) weighing C(j) in the nitrogen sum V(6); 0: none
  Cut cut;
};

// clang-format off
inline constexpr std::array<Component, 97> slate{{
    // j     MW(j)   w(j) s  n  a(j) P  cut
    { 1,   28.0134,    0, 0, 0,  0,  0, Cut::gas},
    { 2,  17.03061,    0, 0, 0,  0,  0, Cut::gas},
    { 3,  34.07594,    0, 0, 0,  0,  0, Cut::gas},
    { 4,   2.01594,    0, 0, 0,  0,  0, Cut::gas},
    { 5,  16.04303,    0, 0, 0,  0,  0, Cut::gas},
    { 6,  30.07012,    0, 0, 0,  0,  0, Cut::gas},
    { 7,  44.09721,    0, 0, 0,  0,  0, Cut::gas},
    { 8,   58.1243,    0, 0, 0,  0,  0, Cut::gas},
    { 9,  72.15139,    0, 0, 0,  0,  0, Cut::liquid},
    {10,  86.17848,    0, 0, 0,  0,  0, Cut::liquid},
    {11,  84.16254,    0, 0, 0,  0,  0, Cut::liquid},
    {12,  78.11472,  0.5, 0, 0,  6,  0, Cut::liquid},
    {13, 100.20557,    0, 0, 0,  0,  0, Cut::liquid},
    {14,  98.18963,    0, 0, 0,  0,  0, Cut::liquid},
    {15,  92.14181,  0.5, 0, 0,  6,  0, Cut::liquid},
    {16,  84.13648,  0.5, 1, 0,  4,  0, Cut::liquid},
    {17,  71.12303,    0, 0, 1,  0, 25, Cut::liquid},
    {18, 114.23266,    0, 0, 0,  0,  0, Cut::liquid},
    {19, 112.21672,    0, 0, 0,  0,  0, Cut::liquid},
    {20, 128.25975,    0, 0, 0,  0,  0, Cut::liquid},
    {21,  67.09115,    1, 0, 1,  4, 26, Cut::liquid},
    {22,  106.1689,    1, 0, 0,  6,  0, Cut::liquid},
    {23, 126.24381,    0, 0, 0,  0,  0, Cut::liquid},
    {24,    144.28,    0, 1, 0,  0,  0, Cut::liquid},
    {25, 120.19599,  1.5, 0, 0,  6,  0, Cut::liquid},
    {26, 142.28684,    0, 0, 0,  0,  0, Cut::liquid},
    {27, 138.25496,    0, 0, 0,  0,  0, Cut::liquid},
    {28, 132.20714,    2, 0, 0,  6,  0, Cut::liquid},
    {29, 134.19702,    2, 1, 0,  8,  0, Cut::liquid},
    {30,    133.19, 2.25, 0, 1,  6, 27, Cut::liquid},
    {31, 129.16284,    3, 0, 1,  9, 28, Cut::liquid},
    {32,    164.27, 2.25, 1, 0,  6,  0, Cut::liquid},
    {33,  198.3952,    0, 0, 0,  0,  0, Cut::liquid},
    {34,    162.26,    3, 1, 0,  8,  0, Cut::liquid},
    {35,    196.38,    0, 0, 0,  0,  0, Cut::liquid},
    {36,    190.33, 1.75, 0, 0,  6,  0, Cut::liquid},
    {37,    200.38,    0, 1, 0,  0,  0, Cut::liquid},
    {38,    131.18,    3, 0, 1,  8, 29, Cut::liquid},
    {39,    194.36,    0, 0, 0,  0,  0, Cut::liquid},
    {40,    192.35,    0, 0, 0,  0,  0, Cut::liquid},
    {41,    188.32, 2.25, 0, 0,  6,  0, Cut::liquid},
    {42,    184.28,    3, 0, 0, 10,  0, Cut::liquid},
    {43,     186.3, 2.75, 0, 0,  6,  0, Cut::liquid},
    {44, 254.50356,    0, 0, 0,  0,  0, Cut::liquid},
    {45,    182.27,  3.5, 0, 0, 10,  0, Cut::liquid},
    {46,    252.49,    0, 0, 0,  0,  0, Cut::liquid},
    {47,    246.44, 1.75, 0, 0,  6,  0, Cut::liquid},
    {48,    180.25,  3.5, 0, 0, 12,  0, Cut::liquid},
    {49,    250.47,    0, 0, 0,  0,  0, Cut::liquid},
    {50,    248.46,    0, 0, 0,  0,  0, Cut::liquid},
    {51,    244.42, 2.25, 0, 0,  6,  0, Cut::liquid},
    {52,    216.35, 2.75, 1, 0,  8,  0, Cut::liquid},
    {53,    240.39,    3, 0, 0, 10,  0, Cut::liquid},
    {54,    242.41, 2.75, 0, 0,  6,  0, Cut::liquid},
    {55,    294.57,    0, 0, 0,  0,  0, Cut::heavy},
    {56,    288.52,    2, 0, 0,  6,  0, Cut::heavy},
    {57,    212.32,  3.5, 1, 0, 12,  0, Cut::heavy},
    {58,    292.55,    0, 0, 0,  0,  0, Cut::heavy},
    {59,    290.54,    0, 0, 0,  0,  0, Cut::heavy},
    {60,    288.52,    0, 0, 0,  0,  0, Cut::heavy},
    {61,    238.38,  3.5, 0, 0, 10,  0, Cut::heavy},
    {62,     286.5,  2.5, 0, 0,  6,  0, Cut::heavy},
    {63,    236.36,  3.5, 0, 0, 12,  0, Cut::heavy},
    {64,    282.47,  3.5, 0, 0, 10,  0, Cut::heavy},
    {65,    284.49,    3, 0, 0,  6,  0, Cut::heavy},
    {66,    366.72,    0, 0, 0,  0,  0, Cut::heavy},
    {67,    282.47,  3.5, 0, 0,  6,  0, Cut::heavy},
    {68,    280.46,    4, 0, 0, 10,  0, Cut::heavy},
    {69,    278.44,    4, 0, 0, 12,  0, Cut::heavy},
    {70,    276.42,    4, 0, 0, 12,  0, Cut::heavy},
    {71,    276.42,    4, 0, 0, 14,  0, Cut::heavy},
    {72,    314.53,    4, 1, 0,  8,  0, Cut::heavy},
    {73,     299.5,    4, 0, 1,  6, 30, Cut::heavy},
    {74,    424.82,    0, 1, 0,  0,  0, Cut::heavy},
    {75,     310.5,    4, 1, 0, 12,  0, Cut::heavy},
    {76,    291.44,    4, 0, 1, 13, 31, Cut::heavy},
    {77,    293.45,    4, 0, 1, 12, 32, Cut::heavy},
    {78,    270.38,    4, 0, 0, 18,  0, Cut::heavy},
    {79,    661.29,    0, 0, 0,  0,  0, Cut::heavy},
    {80,    659.27,    0, 0, 0,  0,  0, Cut::heavy},
    {81,    653.23,    2, 0, 0,  6,  0, Cut::heavy},
    {82,    657.26,    0, 0, 0,  0,  0, Cut::heavy},
    {83,    655.24,    0, 0, 0,  0,  0, Cut::heavy},
    {84,    653.23,    0, 0, 0,  0,  0, Cut::heavy},
    {85,    651.21,  2.5, 0, 0,  6,  0, Cut::heavy},
    {86,    489.83,    4, 0, 1, 10, 33, Cut::heavy},
    {87,    647.18,  3.5, 0, 0, 10,  0, Cut::heavy},
    {88,    506.88,    4, 1, 0, 10,  0, Cut::heavy},
    {89,    649.19,    3, 0, 0,  6,  0, Cut::heavy},
    {90,    647.18,  3.5, 0, 0,  6,  0, Cut::heavy},
    {91,    645.16,    4, 0, 0, 10,  0, Cut::heavy},
    {92,    643.15,  3.5, 0, 0, 12,  0, Cut::heavy},
    {93,    641.13,    4, 0, 0, 10,  0, Cut::heavy},
    {94,    641.13,    4, 0, 0, 14,  0, Cut::heavy},
    {95,    635.08,    4, 0, 0, 18,  0, Cut::heavy},
    {96,    652.11,    4, 0, 1, 20, 34, Cut::heavy},
    {97,    701.21,    4, 2, 0, 16,  0, Cut::heavy},
}};
// clang-format on

inline constexpr int slate_size = static_cast<int>(slate.size());

// Component j of the slate, 1-based.
constexpr const Component& component(int j) { return slate[static_cast<std::size_t>(j - 1)]; }

// Components with a role of their own in the equations.
inline constexpr int ammonia = 2;           // adsorbs on the catalyst
inline constexpr int hydrogen_sulfide = 3;  // adsorbs on the catalyst
inline constexpr int hydrogen = 4;          // reference of the inhibition factors

namespace detail {

template <class Predicate>
constexpr std::size_t count_components(Predicate keep) {
  return static_cast<std::size_t>(std::ranges::count_if(slate, keep));
}

// The numbers of the components that satisfy keep, in ascending order.
template <std::size_t Count, class Predicate>
constexpr std::array<int, Count> select_components(Predicate keep) {
  std::array<int, Count> out{};
  std::size_t k = 0;
  for (const Component& c : slate) {
    if (keep(c)) out[k++] = c.number;
  }
  return out;
}

constexpr bool is_aromatic(const Component& c) { return c.aromatic_weight != 0.0; }
constexpr bool has_sulfur(const Component& c) { return c.sulfur_atoms != 0; }
constexpr bool has_nitrogen(const Component& c) { return c.nitrogen_atoms != 0; }
constexpr bool in_liquid(const Component& c) { return c.cut != Cut::gas; }
constexpr bool in_heavy(const Component& c) { return c.cut == Cut::heavy; }

// The first component that satisfies keep; every later one must satisfy it
// too, so that the set is a trailing run of component numbers.
template <class Predicate>
constexpr int first_of_trailing_run(Predicate keep) {
  int first = slate_size + 1;
  for (int j = slate_size; j >= 1 && keep(component(j)); --j) first = j;
  return first;
}

constexpr bool table_is_consistent() {
  for (int j = 1; j <= slate_size; ++j) {
    const Component& c = component(j);
    if (c.number != j) return false;
    // Aromatic weight and aromatic carbons are non-zero together.
    if ((c.aromatic_weight != 0.0) != (c.aromatic_carbons != 0)) return false;
    // Exactly the nitrogen components have a nitrogen weight.
    if ((c.nitrogen_atoms != 0) != (c.nitrogen_weight != 0)) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::table_is_consistent());

// Components with a non-zero aromatic weight, which are exactly those with
// aromatic carbons (the aromatics sum V(5) and the aromatic-carbon content).
inline constexpr auto aromatic_components =
    detail::select_components<detail::count_components(detail::is_aromatic)>(detail::is_aromatic);

// Components carrying sulfur (the sulfur content V(22)).
inline constexpr auto sulfur_components =
    detail::select_components<detail::count_components(detail::has_sulfur)>(detail::has_sulfur);

// Components carrying nitrogen, in the order of their nitrogen-weight
// parameters (the nitrogen sum V(6) and the nitrogen content V(23)).
inline constexpr auto nitrogen_components = [] {
  auto out = detail::select_components<detail::count_components(detail::has_nitrogen)>(
      detail::has_nitrogen);
  std::ranges::sort(out, {}, [](int j) { return component(j).nitrogen_weight; });
  return out;
}();

// The nitrogen weights are consecutive parameters; the parameters of the
// extra components follow the last of them, two per component.
inline constexpr int first_nitrogen_weight = component(nitrogen_components.front()).nitrogen_weight;
inline constexpr int first_extra_parameter =
    component(nitrogen_components.back()).nitrogen_weight + 1;
static_assert(first_extra_parameter - first_nitrogen_weight ==
              static_cast<int>(nitrogen_components.size()));

// The liquid range (its molar flow V(25) and mass flow V(19)) and its heavy
// part (mass flow V(20)), as runs of component numbers up to the last
// component of the slate.
inline constexpr int first_liquid = detail::first_of_trailing_run(detail::in_liquid);
inline constexpr int first_heavy = detail::first_of_trailing_run(detail::in_heavy);
static_assert(detail::count_components(detail::in_liquid) ==
              static_cast<std::size_t>(slate_size - first_liquid + 1));
static_assert(detail::count_components(detail::in_heavy) ==
              static_cast<std::size_t>(slate_size - first_heavy + 1));
// A run of consecutive component numbers, first to last, iterable.
struct ComponentRun {
  struct iterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = int;
    using difference_type = std::ptrdiff_t;
    using pointer = const int*;
    using reference = int;
    int j;
    constexpr int operator*() const { return j; }
    constexpr iterator& operator++() {
      ++j;
      return *this;
    }
    constexpr iterator operator++(int) { return {j++}; }
    constexpr bool operator==(const iterator&) const = default;
  };
  int first;
  int last;
  constexpr iterator begin() const { return {first}; }
  constexpr iterator end() const { return {last + 1}; }
  constexpr std::size_t size() const { return static_cast<std::size_t>(last - first + 1); }
};
inline constexpr ComponentRun liquid_range{first_liquid, slate_size};
inline constexpr ComponentRun heavy_range{first_heavy, slate_size};

// Extra components that the host appends after the slate: component
// slate_size + 1 + y has the aromatic weight P(first_extra_parameter + 2y)
// and the nitrogen weight P(first_extra_parameter + 1 + 2y).
constexpr std::int64_t extra_component(std::int64_t y) { return slate_size + 1 + y; }
constexpr std::int64_t extra_aromatic_weight(std::int64_t y) {
  return first_extra_parameter + 2 * y;
}
constexpr std::int64_t extra_nitrogen_weight(std::int64_t y) {
  return first_extra_parameter + 1 + 2 * y;
}

}  // namespace hcrkin::reactor
