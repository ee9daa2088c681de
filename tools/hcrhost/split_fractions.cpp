/*
 * Recovers split fractions from a user model that answers with residuals, not with the fractions
 * themselves. One input vector and one residual vector pass through every call: requests 5 and 1
 * come first, then request 2 runs twice, once to read the fractions and once to check them. The
 * fractions are then cut into groups that must each sum to 1.
 */
#include "split_fractions.h"

#include <cmath>

#include "host_services.h"
#include "models/hcrltend_groups.h"

namespace hcrhost {

namespace light_ends = hcrkin::models::light_ends;

SplitResult split_fractions(hcrkin_user_model_fn* hcrltend, const LightEnds& inputs,
                            std::int64_t spar) {
  SplitResult result;
  Host& host = Host::instance();
  std::vector<double> xm(static_cast<std::size_t>(light_ends::input_count), 0.0);
  std::vector<double> fm(static_cast<std::size_t>(light_ends::fractions), 0.0);
  host.call_user_model("HCRLTEND", hcrltend, xm.data(), fm.data(), 5);
  if (host.call_user_model("HCRLTEND", hcrltend, xm.data(), fm.data(), 1) != 1) {
    result.failure = "HCRLTEND refused its initialise request";
    return result;
  }
  for (std::size_t i = 0; i < inputs.weights.size(); ++i) xm[i] = inputs.weights[i];
  for (std::size_t k = 0; k < inputs.slots.size(); ++k) {
    xm[static_cast<std::size_t>(light_ends::first_slot - 1) + k] = inputs.slots[k];
  }
  host.set_int_setting("SPAR", spar);
  host.call_user_model("HCRLTEND", hcrltend, xm.data(), fm.data(), 2);
  // The output entries of xm are still zero here, so each residual is 0 minus the fraction: a
  // residual of -0.25 means 0.25.
  std::vector<double> fraction(fm.size());
  for (std::size_t k = 0; k < fm.size(); ++k) fraction[k] = -fm[k];

  // With the fractions fed back as outputs, the second evaluation should leave residuals near
  // zero.
  for (std::size_t k = 0; k < fm.size(); ++k) {
    xm[static_cast<std::size_t>(light_ends::first_output - 1) + k] = fraction[k];
  }
  host.call_user_model("HCRLTEND", hcrltend, xm.data(), fm.data(), 2);
  for (double f : fm) result.max_residual = std::max(result.max_residual, std::abs(f));

  result.ok = std::isfinite(result.max_residual);
  for (const auto& g : light_ends::groups) {
    // A group that forms its own fractions is its own source.
    SplitGroup group{
        g.first, g.first + g.size - 1, g.source == light_ends::own ? g.first : g.source, {}, 0.0};
    for (std::int64_t k = group.first; k <= group.last; ++k) {
      group.fractions.push_back(fraction[static_cast<std::size_t>(k - 1)]);
      group.sum += group.fractions.back();
    }
    // The negated comparison also rejects a NaN sum, which a plain "> 1e-12" would let through.
    if (!(std::abs(group.sum - 1.0) <= 1e-12)) result.ok = false;
    result.groups.push_back(group);
  }
  if (!result.ok)
    result.failure = "the split fractions are not finite or a group does not sum to 1";
  return result;
}

}  // namespace hcrhost
