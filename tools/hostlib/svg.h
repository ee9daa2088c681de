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

// The pieces of a chart that other pictures share: axis ticks at 1, 2 or 5
// times a power of ten (about six between lo and hi), the decimals their
// labels need, and text escaped for XML.
std::vector<double> axis_ticks(double lo, double hi);
int tick_digits(const std::vector<double>& ticks);
std::string xml_escape(const std::string& text);
// A picture's opening: the XML declaration, the svg element of that size
// (its view box the same, the pictures' font) and a white background.
std::string svg_document_open(double width, double height);

}  // namespace hcrhost
