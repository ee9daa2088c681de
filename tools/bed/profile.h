// The profile of a solved bed at catalyst fractions a user asks for, from
// each element's collocation polynomial (bed/scheme.h): the Lagrange
// polynomial through the element's start (the previous element's last
// point) and its points, of degree q, the scheme's own continuous solution.
// For backward Euler (q = 1) it is the straight line between stages. A
// point that falls on a node is that node's values and says so.
#pragma once

#include <vector>

#include "bed/solve.h"

namespace hcrhost::bed {

inline constexpr int kMaxProfilePoints = 100000;

// `count` points (2 to kMaxProfilePoints) spaced evenly in the catalyst
// fraction from the inlet to the outlet, of a converged result.
std::vector<ProfilePoint> profile_at(const BedInput& bed_input, const BedResult& result, int count);

}  // namespace hcrhost::bed
