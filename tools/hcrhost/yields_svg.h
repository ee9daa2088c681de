// The picture of the yields by cut at the reactor's outlet as a standalone
// SVG document: one horizontal bar per cut in the case's order, in wt % of
// the fresh feed and labelled with its value, and the hydrogen consumed
// stated above the bars (wt %, and Nm3/m3 where the feed density is known).
#pragma once

#include <string>

#include "bed/yields.h"
#include "hostlib/cuts.h"

namespace hcrhost {

std::string render_yields_svg(const std::string& title, const Products& products,
                              const bed::Yields& yields);

}  // namespace hcrhost
