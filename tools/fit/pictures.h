// The studies' pictures as standalone SVG documents: the normalised
// sensitivities as bars, one panel per outlet quantity, and the fit's parity
// plot, measured against predicted.
#pragma once

#include <string>
#include <vector>

namespace hcrhost::fit {

struct BarPanel {
  std::string title;           // the quantity, with its unit
  std::vector<double> values;  // one per label; NaN draws no bar
};

// Horizontal bars of d ln y / d ln theta, the parameters' names along the
// left of each panel, a shared scale, zero marked.
std::string render_sensitivity_bars(const std::string& title,
                                    const std::vector<std::string>& labels,
                                    const std::vector<BarPanel>& panels);

struct ParitySeries {
  std::string name;  // the quantity
  std::string unit;  // its unit, on both axes
  std::vector<double> measured, predicted;
};

// The opening of a fit picture: the document of `width` by `height`
// pixels on white, the title and, below it, a line saying how to read it
// (`subtitle`, written as it is: markup allowed).
std::string picture_head(double width, double height, const std::string& title,
                         const std::string& subtitle);

// One panel per quantity (their units differ): predicted against measured,
// the diagonal drawn.
std::string render_parity(const std::string& title, const std::vector<ParitySeries>& series);

}  // namespace hcrhost::fit
