// Pictures of a sweep as standalone SVG documents: for one varied field,
// small multiples (one panel per outlet quantity against the varied value);
// for two, a labelled heat map of one chosen quantity over the grid.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "study/study.h"

namespace hcrhost::study {

// The index of the quantity whose key is `name` (bed::quantity_table());
// throws StudyError listing the keys.
std::size_t quantity_index(const std::string& name);

// `rows` of a one-axis grid, in case order; failed cases leave gaps.
std::string line_panels_svg(const std::string& title, const Axis& axis,
                            const std::vector<Row>& rows);
// `rows` of a two-axis grid (the second axis fastest) for the quantity
// `quantity`; failed cases are grey cells.
std::string heat_map_svg(const std::string& title, const Axis& x, const Axis& y,
                         const std::vector<Row>& rows, std::size_t quantity);

}  // namespace hcrhost::study
