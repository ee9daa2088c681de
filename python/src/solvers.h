// hcrhost's own solvers, bound to the package: the case reader and its
// checks, the reactor block's Newton, the reactor bed, the deactivation run,
// the light-ends split, the bed's exact sensitivities, the calibration and
// a study's rows. Nothing here solves anything itself: every function reads
// the case as hcrhost does, builds the host side of the calls from a plug-in
// copy the package loaded, and hands the C++ result to Python as it is,
// bound read-only (results.h), which the Python modules turn into
// DataFrames and dataclasses.
//
// The solvers call the plug-in through the exports of a PluginCalls, so the
// plug-in's KSV_* references go to the package's services, the one
// definition of the seven services in the process. The long solves run with
// the interpreter lock released and the host's state lock held (shared for
// the equation callbacks, exclusive for the user models).
#pragma once

#include <hcrkin/hcrkin.h>
#include <pybind11/pybind11.h>

namespace hcrkin::python {

class PluginCalls;

// The copy's user model (0 DEACTC, 1 HCRLTEND) through its once-only
// registration: the registration requests are passed on until the copy's
// model has registered and answered from that registration afterwards. Call
// under the host's exclusive state lock.
hcrkin_user_model_fn* registered_model(PluginCalls& p, int model);

void bind_solvers(pybind11::module_& m);

}  // namespace hcrkin::python
