// Profile-likelihood intervals: one parameter held at each point of a grid
// and the others re-fitted, the objective S(theta_k) against the
// parameter; the interval is where S stays below S_min (1 + F_{1,m-p,0.95} /
// (m - p)), the same level at which the linearised interval's t^2 sits, so
// that on a model linear in the parameters the two coincide.
#pragma once

#include <string>
#include <vector>

#include "fit/fit.h"

namespace hcrhost::fit {

struct Profile {
  std::size_t parameter = 0;                    // in the fit section's order
  std::vector<double> values;                   // theta_k on the grid, ascending
  std::vector<double> objectives;               // S re-fitted there; NaN where a run did not solve
  double minimum = 0.0;                         // S at the optimum
  double threshold = 0.0;                       // the level the interval's ends reach
  double lower = 0.0, upper = 0.0;              // the interval, interpolated on the grid
  bool lower_open = false, upper_open = false;  // S stayed below the level to the grid's end
  long bed_solves = 0;
  double seconds = 0.0;
};

// The profile of parameter k about the optimum of `report` (which must have
// converged with k identifiable): `points` grid points each side, reaching
// `reach` linearised half-widths, and on to three times as far while the
// objective stays below the level (cut at the bounds).
Profile profile(const bed::BedInput& base, const bed::Callbacks& callbacks, const FitSetup& setup,
                const std::vector<TestRun>& runs, const FitReport& report, std::size_t k,
                const FitOptions& options, int points = 6, double reach = 2.0);

// The profile drawn: S against theta_k, the level dashed, both intervals
// marked.
std::string render_profiles(const std::string& title, const FitSetup& setup,
                            const FitReport& report, const std::vector<Profile>& profiles);

}  // namespace hcrhost::fit
