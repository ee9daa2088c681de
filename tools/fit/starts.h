// Many starts: the fit repeated from starts drawn within the bounds
// (log-uniform for log-scaled parameters) on a pool of threads, the
// distinct optima it reaches reported with their objectives, the best kept
// as the result. The starts are drawn before any is fitted and their
// reports taken in the starts' order, so that the result is the same bit
// for bit whatever the thread count.
#pragma once

#include <cstdint>
#include <vector>

#include "fit/fit.h"

namespace hcrhost::fit {

struct Optimum {
  std::vector<double> estimates;
  double objective = 0.0;
  int starts = 0;  // how many starts reached it
};

struct ManyStarts {
  FitReport best;               // the fit with the lowest objective, the section's start among them
  std::vector<Optimum> optima;  // distinct, by objective ascending
  int drawn = 0;
  int failed = 0;  // starts whose fit did not converge or whose beds did not solve
  long bed_solves = 0;
};

// The section's start and `count` drawn ones (seed `seed`, the same on any
// machine); throws FitInputError for a parameter without both bounds.
ManyStarts fit_from_starts(const bed::BedInput& base, const bed::Callbacks& callbacks,
                           const FitSetup& setup, const std::vector<TestRun>& runs,
                           const FitOptions& options, int count, std::uint64_t seed);

}  // namespace hcrhost::fit
