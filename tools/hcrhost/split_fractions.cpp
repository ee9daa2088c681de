#include "split_fractions.h"

#include <cmath>

#include "conformance/light_ends.h"
#include "host_services.h"

namespace hcrhost {

using hcrkin::conformance::kLightEndsFirstOutput;
using hcrkin::conformance::kLightEndsFirstSlot;
using hcrkin::conformance::kLightEndsFractions;
using hcrkin::conformance::kLightEndsGroups;
using hcrkin::conformance::kLightEndsInputs;

SplitResult split_fractions(hcrkin_user_model_fn* hcrltend, const LightEnds& inputs,
                            std::int64_t spar) {
  SplitResult result;
  Host& host = Host::instance();
  std::vector<double> xm(static_cast<std::size_t>(kLightEndsInputs), 0.0);
  std::vector<double> fm(static_cast<std::size_t>(kLightEndsFractions), 0.0);
  host.call_user_model("HCRLTEND", hcrltend, xm.data(), fm.data(), 5);
  if (host.call_user_model("HCRLTEND", hcrltend, xm.data(), fm.data(), 1) != 1) {
    result.failure = "HCRLTEND refused its initialise request";
    return result;
  }
  for (std::size_t i = 0; i < 4; ++i) xm[i] = inputs.weights[i];
  for (std::size_t k = 0; k < inputs.slots.size(); ++k) {
    xm[static_cast<std::size_t>(kLightEndsFirstSlot - 1) + k] = inputs.slots[k];
  }
  host.set_int_setting("SPAR", spar);
  host.call_user_model("HCRLTEND", hcrltend, xm.data(), fm.data(), 2);
  std::vector<double> fraction(fm.size());
  for (std::size_t k = 0; k < fm.size(); ++k) fraction[k] = -fm[k];

  for (std::size_t k = 0; k < fm.size(); ++k) {
    xm[static_cast<std::size_t>(kLightEndsFirstOutput - 1) + k] = fraction[k];
  }
  host.call_user_model("HCRLTEND", hcrltend, xm.data(), fm.data(), 2);
  for (double f : fm) result.max_residual = std::max(result.max_residual, std::abs(f));

  result.ok = std::isfinite(result.max_residual);
  for (const auto& g : kLightEndsGroups) {
    SplitGroup group{g.first, g.last, g.source, {}, 0.0};
    for (std::int64_t k = g.first; k <= g.last; ++k) {
      group.fractions.push_back(fraction[static_cast<std::size_t>(k - 1)]);
      group.sum += group.fractions.back();
    }
    if (!(std::abs(group.sum - 1.0) <= 1e-12)) result.ok = false;
    result.groups.push_back(group);
  }
  if (!result.ok)
    result.failure = "the split fractions are not finite or a group does not sum to 1";
  return result;
}

}  // namespace hcrhost
