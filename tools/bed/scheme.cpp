/*
 * Supplies the collocation coefficients of the three schemes and derives from them the number of
 * points, each point's share of the catalyst and the interpolation weights inside an element. The
 * bed is laid out with one entry per point, so a point index splits into an element and a place
 * within it.
 */
#include "bed/scheme.h"

#include <cmath>

namespace hcrhost::bed {

namespace {

Tableau radau3() {
  const double r = std::sqrt(6.0);
  Tableau t;
  t.points = 3;
  t.order = 5;
  t.c = {(4.0 - r) / 10.0, (4.0 + r) / 10.0, 1.0};
  // Each row of a sums to its c, and the last row, with c = 1, belongs to the element's end; any
  // edit must keep both.
  t.a = {{{(88.0 - 7.0 * r) / 360.0, (296.0 - 169.0 * r) / 1800.0, (-2.0 + 3.0 * r) / 225.0},
          {(296.0 + 169.0 * r) / 1800.0, (88.0 + 7.0 * r) / 360.0, (-2.0 - 3.0 * r) / 225.0},
          {(16.0 - r) / 36.0, (16.0 + r) / 36.0, 1.0 / 9.0}}};
  return t;
}

}  // namespace

const Tableau& tableau(Scheme s) {
  // Built on the first call and kept for the program's life, so the returned references stay
  // valid. Coefficients beyond a scheme's points are zero.
  static const Tableau euler{1, 1, {1.0}, {{{1.0}}}};
  static const Tableau two{2, 3, {1.0 / 3.0, 1.0}, {{{5.0 / 12.0, -1.0 / 12.0}, {0.75, 0.25}}}};
  static const Tableau three = radau3();
  switch (s) {
    case Scheme::radau2:
      return two;
    case Scheme::radau3:
      return three;
    case Scheme::backward_euler:
      break;
  }
  return euler;
}

std::int64_t point_count(const BedInput& bed_input) {
  return bed_input.stages * tableau(bed_input.scheme).points;
}

// A single bed with a positive drop is enough to switch the pressure-drop law on for the whole
// reactor.
ReactorShape reactor_shape(const BedInput& bed_input) {
  ReactorShape shape;
  shape.energy = bed_input.energy.has_value();
  shape.beds = bed_input.bed_count();
  for (const BedSegment& b : bed_input.beds)
    shape.pressure_drop = shape.pressure_drop || b.pressure_drop > 0.0;
  return shape;
}

BedLayout lay_out_bed(const BedInput& bed_input, const LayoutOptions& options) {
  return lay_out_bed(bed_input.components, bed_input.reactions.size(), point_count(bed_input),
                     options, reactor_shape(bed_input));
}

// Point 3 of a two-point scheme is place 1 of element 1, so it gets (1 - 1/3) of the fraction of
// stage 2, stage_fraction() counting from 1. As the last c is 1, the shares of an element add up
// to its fraction.
double point_fraction(const BedInput& bed_input, std::size_t point) {
  const Tableau& t = tableau(bed_input.scheme);
  const auto q = static_cast<std::size_t>(t.points);
  const std::size_t k = point % q;
  const double phi = bed_input.stage_fraction(static_cast<std::int64_t>(point / q) + 1);
  // Backward Euler's (1 - 0) phi is phi itself, bit for bit.
  return (t.c[k] - (k == 0 ? 0.0 : t.c[k - 1])) * phi;
}

std::array<double, kMaxPoints + 1> interpolation_weights(const Tableau& t, double at) {
  // Node 0 keeps its zero and stands for the element's start; the points follow from index 1.
  std::array<double, kMaxPoints + 1> nodes{};
  for (int k = 0; k < t.points; ++k)
    nodes[static_cast<std::size_t>(k) + 1] = t.c[static_cast<std::size_t>(k)];
  std::array<double, kMaxPoints + 1> w{};
  for (int i = 0; i <= t.points; ++i) {
    double l = 1.0;
    // The product is 1 at node i and 0 at the others, and needs distinct nodes. For backward Euler
    // at 0.25 the weights are 0.75 for the start and 0.25 for the end.
    for (int j = 0; j <= t.points; ++j)
      if (j != i)
        l *= (at - nodes[static_cast<std::size_t>(j)]) /
             (nodes[static_cast<std::size_t>(i)] - nodes[static_cast<std::size_t>(j)]);
    w[static_cast<std::size_t>(i)] = l;
  }
  return w;
}

}  // namespace hcrhost::bed
