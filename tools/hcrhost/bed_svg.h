// The picture of a converged bed's profile as a standalone SVG document:
// one small panel per property against the catalyst fraction (heavy
// conversion, sulfur, nitrogen, aromatic carbon, and the flows of hydrogen,
// hydrogen sulfide and ammonia), each with its own labelled axes and unit.
#pragma once

#include <string>

namespace hcrhost {

struct BedRun;

std::string render_bed_svg(const BedRun& run);

}  // namespace hcrhost
