// The library's equation callbacks as a host hands them to the bed.
#pragma once

#include <hcrkin/hcrkin.h>

#include "hostkit/exports.h"

namespace hcrhost::bed {

// The library's four equation callbacks as the host found them, and what
// the host hands the reactor block for its unit services.
struct Callbacks {
  hcrkin_ukingeqn_fn* block = nullptr;
  hcrkin_ukinrate_fn* rate = nullptr;
  hcrkin_ukinceqn_fn* equal = nullptr;
  hcrkin_ukinreqn_fn* product = nullptr;
  void* host12 = nullptr;  // host arguments 12 to 14 of QW_HCR_UKINGEQN, passed on untouched
  void* host13 = nullptr;
  void* host14 = nullptr;
  // Size in Pa of the pressure unit of X, the unit the host's unit services
  // tell the block it works in.
  double pressure_unit_pascals = 1000.0;
};

// The equation callbacks of `exports` (the plug-in's, or the watched ones
// of plugin_call.h) with this process's host arguments (host_services.h),
// X in the pressure unit of `pressure_unit_pascals` Pa.
Callbacks callbacks_of(const hcrkin::hostkit::Exports& exports, double pressure_unit_pascals);

}  // namespace hcrhost::bed
