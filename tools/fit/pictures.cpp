/*
 * Builds SVG pictures as strings: panels of signed bars for sensitivities, and square parity plots
 * of predicted against measured values. Both renderers work out the canvas size from the number of
 * panels first, because the opening svg tag carries it, and then place the panels row by row from
 * fixed pixel offsets. Later elements cover earlier ones in SVG, so the order of writing is also
 * the stacking order. Values that are not finite are left out of the ranges and are not drawn.
 */
#include "fit/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "hostlib/svg.h"

namespace hcrhost::fit {

namespace {

// Three significant digits, for the bar axes: 0.12345 gives "0.123", 1234 gives "1.23e+03".
std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3g", v);
  return buffer;
}

// Tick labels: round numbers in full, free of the binary noise of 0.1 + 0.2.
std::string tick(double v) {
  // Six significant digits hide the rounding error; from 1000000 up the label turns to exponent
  // form, "1e+06".
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

// Taken in turn by series index, modulo the table's length: with eleven entries the twelfth series
// has the first colour again.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b",
                                "#e377c2", "#17becf", "#7f7f7f", "#bcbd22", "#393b79"};

}  // namespace

// All panels share `labels`, and value k of a panel belongs to label k. Each panel is scaled to
// its own largest magnitude, so bar lengths compare within a panel but not between panels; the
// numbers under the axis give the scale.
std::string render_sensitivity_bars(const std::string& title,
                                    const std::vector<std::string>& labels,
                                    const std::vector<BarPanel>& panels) {
  const double bar = 14, label_width = 250, plot_width = 260, gap = 40;
  const double panel_height = 36 + bar * static_cast<double>(labels.size()) + 24;
  const int columns = 2;
  // Rounded up, so that a part-filled last row gets its height: 5 panels take (5 + 1) / 2 = 3
  // rows.
  const int rows = static_cast<int>((panels.size() + columns - 1) / columns);
  const double width = columns * (label_width + plot_width + gap) + 20;
  const double height = 50 + rows * panel_height;
  std::ostringstream s;
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
    << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
    << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
    << "<text x=\"20\" y=\"26\" font-size=\"16\">" << xml_escape(title) << "</text>\n";
  for (std::size_t p = 0; p < panels.size(); ++p) {
    const double x0 = 20 + static_cast<double>(p % columns) * (label_width + plot_width + gap);
    const double y0 = 50 + static_cast<double>(p / columns) * panel_height;
    double extent = 0.0;
    for (double v : panels[p].values)
      if (std::isfinite(v)) extent = std::max(extent, std::abs(v));
    // With no values, or only zeros, the division for `scale` would be by zero; 1 gives an empty
    // panel with an axis from -1 to 1.
    if (extent == 0.0) extent = 1.0;
    const double px = x0 + label_width, mid = px + plot_width / 2;
    // The largest magnitude fills half the plot less a 4 px margin, 126 px. With an extent of 0.5
    // that is 252 px per unit, and a value of -0.25 runs 63 px left of the middle.
    const double scale = (plot_width / 2 - 4) / extent;
    s << "<text x=\"" << x0 << "\" y=\"" << y0 + 14 << "\" font-size=\"13\">"
      << xml_escape(panels[p].title) << "</text>\n";
    const double top = y0 + 24, bottom = top + bar * static_cast<double>(labels.size());
    for (std::size_t k = 0; k < labels.size(); ++k) {
      const double y = top + bar * static_cast<double>(k);
      s << "<text x=\"" << px - 6 << "\" y=\"" << y + bar - 3 << "\" text-anchor=\"end\">"
        << xml_escape(labels[k]) << "</text>\n";
      // A panel with fewer values than labels is treated as having NAN there: the row keeps its
      // label and has no bar.
      const double v = k < panels[p].values.size() ? panels[p].values[k] : NAN;
      if (!std::isfinite(v)) continue;
      const double w = std::abs(v) * scale;
      // An SVG rectangle cannot have a negative width, so a negative bar starts at its far end,
      // mid - w, and runs right to the zero line.
      s << "<rect x=\"" << (v < 0 ? mid - w : mid) << "\" y=\"" << y + 2 << "\" width=\"" << w
        << "\" height=\"" << bar - 4 << "\" fill=\"" << (v < 0 ? "#d62728" : "#1f77b4") << "\"/>\n";
    }
    s << "<line x1=\"" << mid << "\" y1=\"" << top << "\" x2=\"" << mid << "\" y2=\"" << bottom
      << "\" stroke=\"black\"/>\n"
      << "<line x1=\"" << px << "\" y1=\"" << bottom << "\" x2=\"" << px + plot_width << "\" y2=\""
      << bottom << "\" stroke=\"black\"/>\n";
    for (double t : {-extent, 0.0, extent}) {
      s << "<text x=\"" << mid + t * scale << "\" y=\"" << bottom + 12
        << "\" text-anchor=\"middle\">" << number(t) << "</text>\n";
    }
    s << "<text x=\"" << px + plot_width << "\" y=\"" << bottom + 22
      << "\" text-anchor=\"end\" font-style=\"italic\">d ln y / d ln \u03b8</text>\n";
  }
  s << "</svg>\n";
  return s.str();
}

// Opens the svg element and leaves it open: the caller appends the body and the closing tag. The
// title is escaped here but the subtitle is written as it stands, so it must already be valid SVG
// text.
std::string picture_head(double width, double height, const std::string& title,
                         const std::string& subtitle) {
  std::ostringstream s;
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
    << "\" viewBox=\"0 0 " << width << " " << height
    << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
    << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
    << "<text x=\"20\" y=\"26\" font-size=\"16\">" << xml_escape(title) << "</text>\n"
    << "<text x=\"20\" y=\"46\" fill=\"#555\">" << subtitle << "</text>\n";
  return s.str();
}

std::string render_parity(const std::string& title, const std::vector<ParitySeries>& series) {
  const double size = 240, left = 78, bottom = 52, top = 30, gap = 36;
  const int columns = 3;
  const int rows = static_cast<int>((series.size() + columns - 1) / columns);
  const double width = columns * (left + size + gap) + 20;
  const double height = 76 + rows * (top + size + bottom);
  std::ostringstream s;
  s << picture_head(width, height, title,
                    "One marker per test run; on the dashed line the model predicts what was "
                    "measured.");
  for (std::size_t p = 0; p < series.size(); ++p) {
    const ParitySeries& se = series[p];
    // x0, y0 is the upper left corner of the plot square, not of its cell; the tick labels and the
    // axis title go into the `left` margin, at negative offsets from x0.
    const double x0 = 20 + left + static_cast<double>(p % columns) * (left + size + gap);
    const double y0 = 76 + top + static_cast<double>(p / columns) * (top + size + bottom);
    // The range starts inverted so that the first finite value sets both ends; if there is none,
    // `lo` is still infinite and the range becomes 0 to 1.
    double lo = INFINITY, hi = -INFINITY;
    for (const auto* v : {&se.measured, &se.predicted})
      for (double x : *v)
        if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
    if (!std::isfinite(lo)) lo = 0.0, hi = 1.0;
    // Both axes share one range, so that the diagonal is the parity line.
    const std::vector<double> ticks = axis_ticks(lo, hi);
    // The axes end on the outermost ticks. X and Y divide by hi - lo, so they rely on the first
    // and last tick being different.
    lo = ticks.front();
    hi = ticks.back();
    auto X = [&](double v) { return x0 + (v - lo) / (hi - lo) * size; };
    // SVG's y grows downwards, hence the subtraction: on an axis from 0 to 10, the value 2.5 lies
    // 60 px right of x0 but 180 px below y0.
    auto Y = [&](double v) { return y0 + size - (v - lo) / (hi - lo) * size; };
    s << "<text x=\"" << x0 << "\" y=\"" << y0 - 10 << "\" font-size=\"13\" font-weight=\"bold\">"
      << xml_escape(se.name) << "</text>\n";
    // Labels along x every other tick where they would run into each other.
    const std::size_t every = ticks.size() > 7 ? 2 : 1;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
      const double t = ticks[k];
      s << "<line x1=\"" << X(t) << "\" y1=\"" << y0 << "\" x2=\"" << X(t) << "\" y2=\""
        << y0 + size << "\" stroke=\"#e4e4e4\"/>\n"
        << "<line x1=\"" << x0 << "\" y1=\"" << Y(t) << "\" x2=\"" << x0 + size << "\" y2=\""
        << Y(t) << "\" stroke=\"#e4e4e4\"/>\n"
        << "<text x=\"" << x0 - 5 << "\" y=\"" << Y(t) + 4 << "\" text-anchor=\"end\">" << tick(t)
        << "</text>\n";
      // Only the x labels are thinned; gridlines and y labels stay at every tick. With 8 ticks,
      // those of index 0, 2, 4 and 6 are labelled.
      if (k % every == 0)
        s << "<text x=\"" << X(t) << "\" y=\"" << y0 + size + 16 << "\" text-anchor=\"middle\">"
          << tick(t) << "</text>\n";
    }
    s << "<rect x=\"" << x0 << "\" y=\"" << y0 << "\" width=\"" << size << "\" height=\"" << size
      << "\" fill=\"none\" stroke=\"black\"/>\n"
      << "<line x1=\"" << X(lo) << "\" y1=\"" << Y(lo) << "\" x2=\"" << X(hi) << "\" y2=\"" << Y(hi)
      << "\" stroke=\"#777\" stroke-dasharray=\"5 4\"/>\n";
    const std::string unit = se.unit.empty() ? "" : " [" + se.unit + "]";
    s << "<text x=\"" << x0 + size / 2 << "\" y=\"" << y0 + size + 36
      << "\" text-anchor=\"middle\">measured" << xml_escape(unit) << "</text>\n"
      << "<text x=\"" << x0 - 60 << "\" y=\"" << y0 + size / 2 << "\" text-anchor=\"middle\""
      << " transform=\"rotate(-90 " << x0 - 60 << " " << y0 + size / 2 << ")\">predicted"
      << xml_escape(unit) << "</text>\n";
    const char* colour = kColours[p % (sizeof kColours / sizeof kColours[0])];
    for (std::size_t k = 0; k < se.measured.size() && k < se.predicted.size(); ++k) {
      // A marker needs both coordinates. The finite half of an incomplete pair has still counted
      // towards the range above.
      if (!std::isfinite(se.measured[k]) || !std::isfinite(se.predicted[k])) continue;
      s << "<circle cx=\"" << X(se.measured[k]) << "\" cy=\"" << Y(se.predicted[k])
        << "\" r=\"4\" fill=\"" << colour << "\" fill-opacity=\"0.8\" stroke=\"black\" "
        << "stroke-width=\"0.5\"/>\n";
    }
  }
  s << "</svg>\n";
  return s.str();
}

}  // namespace hcrhost::fit
