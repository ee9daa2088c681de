// The products section of a case: how the reactor's outlet is reported as
// product cuts (gas, naphtha, ... unconverted oil), each a set of
// components, and what the yields need besides: the fresh feed's density
// (for the hydrogen consumption in normal cubic metres per cubic metre of
// feed) and which components the light-ends split divides between cuts.
// Read by the case loader (case_load.h); the yields themselves are the bed
// engine's (bed/yields.h); docs/case-file.md and docs/bed.md.
//
// Products section of a case file:
//   cuts          [ { "name": text of 1 to kMaxCutName characters,
//                     "components": "1-8, 12" (numbers and ranges, a text
//                                   of at most kMaxComponentText characters)
//                                   or [1, 2, 3] (an array of numbers) }, ... ]
//                 every component of the case (the slate's and the extra
//                 ones) in exactly one cut; 1 to kMaxCuts cuts, names unique
//   feed_density  { "value", "unit": "kg/m3" or "g/cm3" }, optional: the fresh
//                 feed's liquid density at 15 C, kMinFeedDensity to
//                 kMaxFeedDensity kg/m3
//   splits        [ { "component": number, "fractions": the first fraction
//                     of a group of the light-ends model, "cuts": [names,
//                     one per member of the group, in member order] }, ... ],
//                 optional, and only with a light_ends section: the
//                 component's product is divided between those cuts by the
//                 group's fractions instead of going to its own cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/case.h"

namespace hcrhost {

inline constexpr std::size_t kMaxCuts = 20;
inline constexpr std::size_t kMaxCutName = 40;
// The longest text of component numbers and ranges a cut may have.
inline constexpr std::size_t kMaxComponentText = 1000;
// Liquid hydrocarbon feeds lie well inside this range (kg/m3 at 15 C).
inline constexpr double kMinFeedDensity = 500.0;
inline constexpr double kMaxFeedDensity = 1200.0;

struct ProductCut {
  std::string name;
  std::vector<std::int64_t> components;  // 1-based component numbers, ascending
  bool operator==(const ProductCut&) const = default;
};

// A component whose product the light-ends split divides: member m of the
// group starting at fraction first_fraction goes to cut cuts[m].
struct CutSplit {
  std::int64_t component = 0;
  int first_fraction = 0;
  std::vector<std::size_t> cuts;  // indices into Products::cuts
  bool operator==(const CutSplit&) const = default;
};

struct Products {
  std::vector<ProductCut> cuts;
  // cut_of[j - 1]: the index of the cut component j belongs to.
  std::vector<std::size_t> cut_of;
  std::optional<double> feed_density;  // kg/m3
  std::vector<CutSplit> splits;
  bool operator==(const Products&) const = default;
};

// Component numbers as the case file writes them: "1-8, 12".
std::string component_ranges(const std::vector<std::int64_t>& ascending);

// Reads and checks the products section `section` against the case `c`
// (its component count, its light-ends section; a case with products needs
// a bed section, whose outlet they report). Every problem is
// listed, each naming its field; throws CaseError(c.source, problems).
Products read_products(const nlohmann::json& section, const Case& c);

}  // namespace hcrhost
