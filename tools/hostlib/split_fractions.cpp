/*
 * Gets a case's light-ends fractions out of a user model that only answers with residuals, and
 * checks them. split_fractions registers the model if needed, fills the input vector, evaluates
 * twice and cuts the fractions into groups with their sums. All calls pass through call_model and
 * so through the one shared Host, whose SPAR setting must be in place before the first evaluation.
 * A refused registration or a ProtocolError ends in a result with `ok` false and the reason in
 * `failure`.
 */
#include "hostlib/split_fractions.h"

#include <cmath>

#include "hostlib/host_services.h"
#include "hostlib/plugin_call.h"
#include "models/hcrltend_groups.h"

namespace hcrhost {

namespace light_ends = hcrkin::models::light_ends;

namespace {

constexpr const char* kModel = "HCRLTEND";

// One request of HCRLTEND, as the host calls it, watched.
std::int64_t call_model(hcrkin_user_model_fn* fn, const double* xm, double* fm,
                        std::int64_t iflag) {
  // Has to be a named object: an unnamed temporary would be gone before the model is called.
  const PluginCall watched(kModel, iflag);
  return Host::instance().call_user_model(kModel, fn, xm, fm, iflag);
}

// An evaluate request whose answer must be a full set of residuals.
void evaluate(hcrkin_user_model_fn* fn, const std::vector<double>& xm, std::vector<double>& fm) {
  // The same vector serves both evaluations, so the marks keep a residual of the first from
  // passing for an answer of the second.
  std::fill(fm.begin(), fm.end(), unwritten_output());
  const std::int64_t iflag = call_model(fn, xm.data(), fm.data(), 2);
  expect_evaluated(kModel, iflag, fm.data(), fm.size());
}

}  // namespace

bool register_light_ends(hcrkin_user_model_fn* hcrltend) {
  std::vector<double> xm(static_cast<std::size_t>(light_ends::input_count), 0.0);
  std::vector<double> fm(static_cast<std::size_t>(light_ends::fractions), 0.0);
  // The answer to this request is not looked at. Only a 1 from the initialise request after it
  // counts as success.
  call_model(hcrltend, xm.data(), fm.data(), 5);
  return call_model(hcrltend, xm.data(), fm.data(), 1) == 1;
}

SplitResult split_fractions(hcrkin_user_model_fn* hcrltend, const LightEnds& inputs,
                            std::int64_t spar, bool registered) {
  SplitResult result;
  Host& host = Host::instance();
  if (!registered && !register_light_ends(hcrltend)) {
    result.failure = "HCRLTEND refused its initialise request";
    return result;
  }
  std::vector<double> xm(static_cast<std::size_t>(light_ends::input_count), 0.0);
  std::vector<double> fm(static_cast<std::size_t>(light_ends::fractions), 0.0);
  for (std::size_t i = 0; i < inputs.weights.size(); ++i) xm[i] = inputs.weights[i];
  for (std::size_t k = 0; k < inputs.slots.size(); ++k) {
    // The model's positions count from 1, the vector's from 0, hence the - 1 here and for the
    // outputs below.
    xm[static_cast<std::size_t>(light_ends::first_slot - 1) + k] = inputs.slots[k];
  }
  // Stays set on the shared host after this function returns.
  host.set_int_setting("SPAR", spar);
  std::vector<double> fraction(fm.size());
  try {
    evaluate(hcrltend, xm, fm);
    // With the outputs at 0, a residual of -0.25 means a fraction of 0.25. The fractions need
    // their own vector because the second evaluation overwrites `fm`.
    for (std::size_t k = 0; k < fm.size(); ++k) fraction[k] = -fm[k];

    for (std::size_t k = 0; k < fm.size(); ++k) {
      xm[static_cast<std::size_t>(light_ends::first_output - 1) + k] = fraction[k];
    }
    evaluate(hcrltend, xm, fm);
  } catch (const ProtocolError& e) {
    report_refused(e);
    result.failure = e.what();
    return result;
  }
  for (double f : fm) result.max_residual = std::max(result.max_residual, std::abs(f));

  result.ok = std::isfinite(result.max_residual);
  for (const auto& g : light_ends::groups) {
    // A group that forms its own fractions is its own source.
    SplitGroup group{
        g.first, g.first + g.size - 1, g.source == light_ends::own ? g.first : g.source, {}, 0.0};
    // `first` and `last` count from 1 and both belong to the group: first 4 and size 3 give 4 to
    // 6, read from places 3 to 5.
    for (std::int64_t k = group.first; k <= group.last; ++k) {
      group.fractions.push_back(fraction[static_cast<std::size_t>(k - 1)]);
      group.sum += group.fractions.back();
    }
    // Written as a negation so that a sum that is not a number fails too. The tolerance leaves
    // room for the rounding of the additions.
    if (!(std::abs(group.sum - 1.0) <= 1e-12)) result.ok = false;
    result.groups.push_back(group);
  }
  // The groups stay in the result, so a caller can still show the sums that failed.
  if (!result.ok)
    result.failure = "the split fractions are not finite or a group does not sum to 1";
  return result;
}

}  // namespace hcrhost
