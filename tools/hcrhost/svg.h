// A line chart as a standalone SVG document, for the deactivation run:
// temperature against the run variable.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hcrhost {

struct Chart {
  std::string title;
  std::string subtitle;
  std::string x_label, y_label;
  std::vector<std::pair<double, double>> points;           // joined by a line, marked
  std::vector<std::pair<std::size_t, std::string>> notes;  // point index, label beside it
};

std::string render_svg(const Chart& chart);

}  // namespace hcrhost
