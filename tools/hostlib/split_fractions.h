// The light-ends split fractions of a case, from HCRLTEND: the host
// registers the model, evaluates it with the output variables at 0 (so that
// each residual is minus its fraction), sets the outputs to the fractions
// and evaluates again to confirm that every residual is then 0.
#pragma once

#include <string>
#include <vector>

#include "conformance/exports.h"
#include "hostlib/case.h"

namespace hcrhost {

struct SplitGroup {
  std::int64_t first, last, source;
  std::vector<double> fractions;
  double sum = 0.0;
};

struct SplitResult {
  bool ok = false;
  std::string failure;
  std::vector<SplitGroup> groups;
  double max_residual = 0.0;  // at the outputs set to the fractions
};

// The name request, then the initialise request; false when HCRLTEND
// refuses the initialise request.
bool register_light_ends(hcrkin_user_model_fn* hcrltend);

// Registers HCRLTEND (unless `registered`: a host that splits many cases
// with one loaded library registers it once, since it accepts ten initialise
// requests in the library's life) and forms the fractions.
SplitResult split_fractions(hcrkin_user_model_fn* hcrltend, const LightEnds& inputs,
                            std::int64_t spar, bool registered = false);

}  // namespace hcrhost
