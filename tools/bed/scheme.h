// The discretisations of the bed along its catalyst, as Butcher tableaus of
// collocation on finite elements: backward Euler (one point, c = 1, a = 1)
// and Radau IIA with 2 and 3 points (orders 3 and 5, stiffly accurate and
// L-stable). A stage of the bed is one element; its points are the
// collocation points, each a reactor block with its rate equations. Point
// k of element e lies at the catalyst W (Phi_{e-1} + c_k (Phi_e - Phi_{e-1})),
// and its catalyst increment is the catalyst between it and the point
// before, dw_{e,k} = W (c_k - c_{k-1}) (Phi_e - Phi_{e-1}) (c_0 = 0), so
// that the increments of an element add up to its catalyst h_e; for backward
// Euler that is the stage's dw_s.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bed/layout.h"
#include "hostlib/bed_section.h"

namespace hcrhost::bed {

inline constexpr int kMaxPoints = 3;

struct Tableau {
  int points = 1;
  int order = 1;  // of the outlet (an element's end), 2 q - 1
  std::array<double, kMaxPoints> c{};
  std::array<std::array<double, kMaxPoints>, kMaxPoints> a{};
};

const Tableau& tableau(Scheme s);

// The points of a bed: its stages times the scheme's points.
std::int64_t point_count(const BedInput& bed_input);
// What the reactor adds to the bed's layout (bed/layout.h), and the layout
// of a bed's points with it.
ReactorShape reactor_shape(const BedInput& bed_input);
BedLayout lay_out_bed(const BedInput& bed_input, const LayoutOptions& options = {});
// The catalyst fraction between point p (0-based over the bed) and the
// point before it (the inlet for the first).
double point_fraction(const BedInput& bed_input, std::size_t point);

// The collocation polynomial of one element at the local coordinate
// t in [0, 1] (0 the element's start, 1 its end): the weights of its start
// value and of its points' values, a Lagrange basis on 0, c_1 .. c_q.
std::array<double, kMaxPoints + 1> interpolation_weights(const Tableau& t, double at);

}  // namespace hcrhost::bed
