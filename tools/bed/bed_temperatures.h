// The temperature figures of each bed of a reactor as functions of X, with
// their exact gradients: what the beds' summary reports (bed/solve.h,
// BedSummary) and what a design target of a bed's temperature holds
// (bed/design_target.h).
//
// A point's temperature is its T_p with the energy balance, else the bed
// temperature T of X (the isothermal bed). Bed b's inlet is T for the first
// bed and the mixed temperature T_m after quench b - 1 for the others; its
// outlet is its last point's T_p. Its WABT is the scheme's quadrature of the
// points' temperature over the bed's catalyst,
//   WABT_b = I_b / W_b,  I_b = sum_e h_e sum_k b_k T_{e,k},  W_b = sum_e h_e,
// h_e the element's catalyst (the sum of its points' increments dw), b_k the
// tableau's weights (its last row, stiffly accurate); the reactor's WABT is
// the sum of the beds' I over the sum of their W.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bed/layout.h"
#include "hostlib/bed_section.h"

namespace hcrhost::bed {

// dF/dX as (position, coefficient) terms; a position may repeat (the
// coefficients then add up).
using GradientTerms = std::vector<std::pair<std::int64_t, double>>;

// The integral I and the catalyst W of the elements [first, last) and, when
// asked, their gradients. `isothermal` is the temperature of a point without
// a temperature of its own: the bed's (what X holds at T, or the input's).
struct WeightedTemperature {
  double integral = 0.0;  // I, K t
  double catalyst = 0.0;  // W, t
  GradientTerms d_integral, d_catalyst;
};
WeightedTemperature weighted_temperature(const BedInput& bed_input, const BedLayout& layout,
                                         const std::vector<double>& x, std::size_t first,
                                         std::size_t last, double isothermal,
                                         bool gradient = false);

// A temperature figure: one bed's inlet, outlet, rise or WABT, or the
// reactor's WABT.
enum class TemperatureFigure { inlet, outlet, rise, wabt };
struct TemperatureValue {
  double value = 0.0;
  GradientTerms gradient;
};
// `bed` < bed_count(), or the reactor (only for wabt) when `reactor`.
TemperatureValue temperature_figure(TemperatureFigure f, std::size_t bed, bool reactor,
                                    const BedInput& bed_input, const BedLayout& layout,
                                    const std::vector<double>& x);

}  // namespace hcrhost::bed
