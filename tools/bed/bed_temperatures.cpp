/*
 * Reads a bed's temperature figures out of the solution vector X, together with their derivatives.
 * temperature_figure takes inlet, outlet and rise directly from one or two positions of X, and
 * passes a WABT to weighted_temperature, whose integral and catalyst it combines by the quotient
 * rule. Positions in X count from 1, and 0 marks a temperature that the layout does not have, in
 * which case the bed temperature stands in.
 */
#include "bed/bed_temperatures.h"

#include "bed/scheme.h"

namespace hcrhost::bed {

namespace {

// Where point i's temperature is: its own T_p, else the bed temperature T.
std::int64_t temperature_position(const BedLayout& layout, std::size_t i) {
  const std::int64_t p = layout.stages[i].temperature;
  return p != 0 ? p : layout.temperature;
}

double at(const std::vector<double>& x, std::int64_t position) {
  return x[static_cast<std::size_t>(position - 1)];
}

// The last point of bed b.
std::size_t last_point(const BedInput& bed_input, std::size_t b, std::size_t points) {
  // The next bed's first element, counted from 0, is also the number of elements up to this bed's
  // end: 5 elements of 2 points end at point index 9.
  return static_cast<std::size_t>(bed_input.first_element(b + 1)) * points - 1;
}

}  // namespace

WeightedTemperature weighted_temperature(const BedInput& bed_input, const BedLayout& layout,
                                         const std::vector<double>& x, std::size_t first,
                                         std::size_t last, double isothermal, bool gradient) {
  const Tableau& t = tableau(bed_input.scheme);
  const auto q = static_cast<std::size_t>(t.points);
  const auto& weights = t.a[q - 1];  // b, stiffly accurate
  WeightedTemperature out;
  for (std::size_t e = first; e < last; ++e) {
    double h = 0.0;
    // The whole element's catalyst is needed first, because it weighs each of the points.
    for (std::size_t k = 0; k < q; ++k) h += at(x, layout.stages[e * q + k].increment);
    double sum = 0.0;  // sum_k b_k T_{e,k}, the integral's derivative in h
    for (std::size_t k = 0; k < q; ++k) {
      const std::size_t i = e * q + k;
      const double temperature =
          layout.stages[i].temperature != 0 ? at(x, layout.stages[i].temperature) : isothermal;
      // With h = 2, weights 0.75 and 0.25 and temperatures 600 and 620, the element adds 1210 to
      // the integral and sum becomes 605.
      out.integral += h * weights[k] * temperature;
      sum += weights[k] * temperature;
      // Points without their own temperature all add their term at the bed temperature's position,
      // so the terms there must be summed, not overwritten.
      if (gradient) out.d_integral.emplace_back(temperature_position(layout, i), h * weights[k]);
    }
    out.catalyst += h;
    if (!gradient) continue;
    // A second pass, since sum is complete only after the last point; each increment changes h one
    // for one and so gets the same derivative.
    for (std::size_t k = 0; k < q; ++k) {
      out.d_integral.emplace_back(layout.stages[e * q + k].increment, sum);
      out.d_catalyst.emplace_back(layout.stages[e * q + k].increment, 1.0);
    }
  }
  return out;
}

TemperatureValue temperature_figure(TemperatureFigure f, std::size_t bed, bool reactor,
                                    const BedInput& bed_input, const BedLayout& layout,
                                    const std::vector<double>& x) {
  const auto q = static_cast<std::size_t>(tableau(bed_input.scheme).points);
  TemperatureValue out;
  const double isothermal = at(x, layout.temperature);
  if (f == TemperatureFigure::wabt) {
    // For the whole reactor, bed is not read and the range covers all elements.
    const std::size_t first = reactor ? 0 : static_cast<std::size_t>(bed_input.first_element(bed));
    const std::size_t last = reactor ? layout.stages.size() / q
                                     : static_cast<std::size_t>(bed_input.first_element(bed + 1));
    const WeightedTemperature w =
        weighted_temperature(bed_input, layout, x, first, last, isothermal, true);
    // dWABT = (dI - WABT dW) / W.
    out.value = w.integral / w.catalyst;
    // An increment appears in both loops, and its terms add up to (sum - WABT) / W: catalyst in an
    // element hotter than the average raises the WABT.
    for (const auto& [p, c] : w.d_integral) out.gradient.emplace_back(p, c / w.catalyst);
    for (const auto& [p, c] : w.d_catalyst)
      out.gradient.emplace_back(p, -out.value * c / w.catalyst);
    return out;
  }
  // The layout holds one quench between neighbouring beds, so bed b looks up quench b - 1.
  const std::int64_t inlet =
      bed == 0 ? layout.temperature : layout.quench[bed - 1].mixed_temperature;
  const std::int64_t outlet = temperature_position(layout, last_point(bed_input, bed, q));
  // An isothermal reactor's beds have no mixed temperature: every point is at T.
  const std::int64_t in = inlet != 0 ? inlet : layout.temperature;
  switch (f) {
    case TemperatureFigure::inlet:
      out.value = at(x, in);
      out.gradient = {{in, 1.0}};
      break;
    case TemperatureFigure::outlet:
      out.value = at(x, outlet);
      out.gradient = {{outlet, 1.0}};
      break;
    // Only the rise comes here, as wabt has returned above. In an isothermal bed both terms fall
    // on the same position and cancel.
    default:
      out.value = at(x, outlet) - at(x, in);
      out.gradient = {{outlet, 1.0}, {in, -1.0}};
      break;
  }
  return out;
}

}  // namespace hcrhost::bed
