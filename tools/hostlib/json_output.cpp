/*
 * Walks a JSON document in place, recursing through objects and arrays; only floating-point values
 * are tested, since integers cannot be non-finite.
 */
#include "hostlib/json_output.h"

#include <cmath>

namespace hcrhost {

void spell_non_finite(nlohmann::json& document) {
  if (document.is_structured()) {
    for (auto& member : document) spell_non_finite(member);
  } else if (document.is_number_float()) {
    const double d = document.get<double>();
    if (std::isnan(d)) {
      document = "nan";
    } else if (std::isinf(d)) {
      document = d > 0.0 ? "inf" : "-inf";
    }
  }
}

}  // namespace hcrhost
