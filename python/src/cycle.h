// hcrhost's catalyst cycle bound to the package: one cycle of a case
// (cycle/cycle.h) and cycles over a grid of its fields (cycle/sweep.h), each
// handed to Python as the JSON document hcrhost cycle --json prints, which
// hcrkin.cycle turns into a CycleResult or a DataFrame.
#pragma once

#include <pybind11/pybind11.h>

namespace hcrkin::python {

void bind_cycle(pybind11::module_& m);

}  // namespace hcrkin::python
