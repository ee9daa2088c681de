// How accurate a bed's outlet is: the solution on every other stage end (the
// grid with half the elements, nested in the bed's) against the bed's own.
// For a scheme of order p the outlet's error falls as h^p, so the error of
// the finer solution is about |y_S - y_{S/2}| / (2^p - 1) (Richardson); the
// estimate is twice that, the margin for a grid not yet in the asymptotic
// range. Each outlet figure of the differentiated quantities (bed/quantities.h)
// is measured relative to its own size; the estimate is the worst.
//
// With a tolerance the stage count is raised (on the same grading) until the
// estimate meets it, each new count predicted from the last estimate and the
// order; a tolerance that the stage limit cannot meet is a failure.
#pragma once

#include <cstdint>
#include <string>

#include "bed/solve.h"

namespace hcrhost::bed {

// Solves the bed and estimates the outlet's error (result.accuracy); with
// bed_input.tolerance > 0, refines first. A bed that does not converge, at
// any count, is reported as solve_bed reports it.
BedResult solve_bed_estimated(const BedInput& bed_input, const Callbacks& callbacks,
                              const SolveOptions& options = {});

// The nested grid with half the elements: every other stage end of
// bed_input's, its last end kept.
BedInput coarser(const BedInput& bed_input);

// The worst relative difference of the differentiated outlet quantities,
// and which quantity it is.
double outlet_change(const Outlet& fine, const Outlet& coarse, std::string* worst = nullptr);

}  // namespace hcrhost::bed
