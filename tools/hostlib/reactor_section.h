// The reactor's fields of a case file's bed section, beyond one isothermal
// bed (docs/reactor.md, docs/case-file.md):
//   heat_capacity  optional; with it the bed has an energy balance and a
//                  temperature per point, `temperature` is the first bed's
//                  inlet, and every bed.reactions[i] gives "heat_of_reaction"
//                  (J per mol of reaction, negative: exothermic):
//                  { "reference_temperature": { "value", "unit": "K" or "C" },
//                    "default": { "cp": kJ/(kg K) > 0, "slope": kJ/(kg K^2), optional (0) },
//                    "components": { "<component>": { "cp", "slope" }, ... }, optional }
//                  cp_j(T) = cp + slope (T - T0) must stay above 0 from
//                  kHeatCapacityLow to kHeatCapacityHigh.
//   beds           optional, 1 to kMaxBeds beds in series, in place of
//                  catalyst_amount and stages (a tolerance raises every
//                  bed's stages by the same factor):
//                  [ { "catalyst_amount": { "value", "unit": "t" or "kg" },
//                      "stages": integer, optional (the scheme's default),
//                      "pressure_drop": { "value" >= 0, "unit": "Pa", "kPa" or "bar" },
//                        optional (0), across the bed in proportion to the catalyst,
//                      "heat_removed": { "value" >= 0, "unit": "kJ/h", "kW" or "MW" },
//                        optional (0, adiabatic), with heat_capacity only, taken out
//                        in proportion to the catalyst }, ... ]
//   quench         with beds, one entry per bed after the first: the stream
//                  mixed into bed b's outlet before bed b + 1,
//                  [ { "flow": { "value" > 0, "unit": "kmol/h" },
//                      "temperature": { "value", "unit": "K" or "C" },
//                      "composition": { "<component>": mole fraction > 0, ... }
//                        summing to 1 within kCompositionTolerance,
//                      "inlet_temperature_target": { "value", "unit": "K" or "C" },
//                        optional, with heat_capacity only: the flow is solved so
//                        that the next bed's inlet meets it, and "flow" is optional
//                        and where the solve starts }, ... ]
//                  Without "flow" the solve of a target starts from the flow
//                  that would cool the stream fed so far from kQuenchStartRise
//                  above the target down to it.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>

#include "hostlib/bed_section.h"

namespace hcrhost::bed {

namespace section {
class Reader;
}

inline constexpr std::size_t kMaxBeds = 10;
inline constexpr double kHeatCapacityLow = 250.0;    // K
inline constexpr double kHeatCapacityHigh = 1000.0;  // K
inline constexpr double kCompositionTolerance = 1e-6;
// A bed's rise assumed for the start of a quench flow solved to a target
// (the start only: the solve finds the flow; typical rises are 10 to 25 K).
inline constexpr double kQuenchStartRise = 15.0;  // K

// The bed section's keys this reader owns.
const std::set<std::string>& reactor_keys();

// Reads heat_capacity, beds and quench into bed_input (after its stream and
// molecular weights); `stages` overrides every bed's stage count.
void read_reactor(section::Reader& r, const nlohmann::json& bed, BedInput& bed_input,
                  std::optional<std::int64_t> stages);

// heat_of_reaction of bed.reactions[i] at `path`, into `out` (with
// heat_capacity) or refused (without). False when refused.
bool read_heat_of_reaction(section::Reader& r, const nlohmann::json& reaction,
                           const std::string& path, bool energy, BedReaction& out);

}  // namespace hcrhost::bed
