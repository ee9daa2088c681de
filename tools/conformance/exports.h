// The six exports of a loaded hcrkin library, as the checks call them: the
// host kit's table of pointers of the ABI's own types (hostkit/exports.h). A
// host fills it from its loader (or by direct linking); the checks call the
// library only through it.
#pragma once

#include "hostkit/exports.h"

namespace hcrkin::conformance {

using hostkit::bind_export;
using hostkit::export_address;
using hostkit::Exports;

// The export names, in the order of the ABI header.
inline constexpr const auto& kExportNames = hostkit::export_names;

}  // namespace hcrkin::conformance
