// The C++ results of hcrhost's solvers, bound to the package as read-only
// classes: the Python modules read their fields (python/hcrkin/results.py)
// instead of copies made here field by field, and the names of the bed's
// outlet quantities come from the bed's table (bed/quantities.h).
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <vector>

#include "bed/sensitivity.h"
#include "bed/solve.h"
#include "bed/yields.h"
#include "fit/fit.h"
#include "hostlib/bed_section.h"

namespace hcrkin::python {

// A bed solve with the input it was made of (its stage count, catalyst,
// temperature and components), and the reactor's yields by the case's cuts
// when it has a products section (none for a bed that did not converge).
struct SolvedBed {
  hcrhost::bed::BedInput input;
  hcrhost::bed::BedResult result;
  std::optional<hcrhost::Products> products;
  std::optional<hcrhost::bed::Yields> yields;
  std::vector<hcrhost::bed::Yields> bed_yields;  // at each bed's outlet
};

// Sensitivities with the input and the parameters they were taken for.
struct SolvedSensitivities {
  hcrhost::bed::BedInput input;
  std::vector<hcrhost::bed::BedParameter> parameters;
  hcrhost::bed::Sensitivities sensitivities;
};

// A calibration with the fit section and the runs it was made from.
struct SolvedFit {
  hcrhost::fit::FitSetup setup;
  std::vector<hcrhost::fit::TestRun> runs;
  hcrhost::fit::FitReport report;
};

void bind_results(pybind11::module_& m);

}  // namespace hcrkin::python
