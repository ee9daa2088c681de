// The cycle's picture: two panels over the run variable, the temperatures
// (the programme's inlet temperature and the reactor's WABT, the end-of-run
// limit drawn across) above the heavy conversion, the predicted end of run
// marked in both.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include "cycle/output.h"
#include "hostlib/svg.h"
#include "hostlib/units.h"

namespace hcrhost::cycle {

namespace {

constexpr double kWidth = 760, kPanelHeight = 270;
// All sizes are in SVG user units. The margins leave 760 - 90 - 30 = 640 for the plot's width.
// kGap must hold the upper panel's tick labels and axis title, which draw places 20 and 42 below
// the frame.
constexpr double kLeft = 90, kRight = 30, kTop = 70, kGap = 70, kBottom = 60;

// Prints v with a number of decimals chosen at run time: fixed(400, 1) gives "400.0". Text over 47
// characters is cut.
std::string fixed(double v, int digits) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
  return buffer;
}

// One curve with its legend text. The points are (t, value) in the axis's units and are joined in
// stored order, so they should be added with rising t.
struct Series {
  std::string label, colour;
  std::vector<std::pair<double, double>> points;
};

// What draw needs to know of one panel. cycle_svg fills the first three fields by position, so
// their order matters.
struct Panel {
  std::string y_label;
  std::vector<Series> series;
  std::optional<std::pair<double, std::string>> level;  // a horizontal line and its label
  bool legend_below = false;      // the legend in the lower left corner, else the upper left
  bool marker_label_top = false;  // the end of run's label at the top, else the bottom
};

// Appends one panel whose frame starts at height top. It scales the vertical axis to the panel's
// own data but takes the t range from the caller, so that both panels line up. t_hi must be above
// t_lo, because x divides by their difference. The curves are drawn last and lie over the grid,
// the limit and the marker.
void draw(std::ostringstream& svg, const Panel& panel, double top, double t_lo, double t_hi,
          const std::string& x_label, std::optional<double> marker) {
  // Starting from the infinities lets the first value replace both ends. The level joins in below,
  // so the limit line stays in view even when the curves keep well away from it.
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& s : panel.series)
    for (const auto& [t, v] : s.points) lo = std::min(lo, v), hi = std::max(hi, v);
  if (panel.level) lo = std::min(lo, panel.level->first), hi = std::max(hi, panel.level->first);
  // A flat curve would make y divide by zero, so the range is opened by one: 5 to 5 becomes 5 to
  // 6.
  if (!(hi > lo)) hi = lo + 1.0;
  // A margin of 6% keeps curves off the frame: 340 to 400 becomes 336.4 to 403.6.
  const double pad = 0.06 * (hi - lo);
  lo -= pad;
  hi += pad;
  const double w = kWidth - kLeft - kRight;
  // Maps t onto the 640 units between the margins: for t from 0 to 10, t = 5 lands at 90 + 320 =
  // 410.
  auto x = [&](double t) { return kLeft + (t - t_lo) / (t_hi - t_lo) * w; };
  // SVG's y grows downwards, hence the subtraction: lo lands on the bottom edge, top + 270, and hi
  // on the top edge.
  auto y = [&](double v) { return top + kPanelHeight - (v - lo) / (hi - lo) * kPanelHeight; };
  svg << "<rect x='" << kLeft << "' y='" << top << "' width='" << w << "' height='" << kPanelHeight
      << "' fill='none' stroke='#444'/>\n";
  const auto yt = axis_ticks(lo, hi);
  const int yd = tick_digits(yt);
  for (double v : yt) {
    // A tick outside the padded range would put its grid line outside the frame.
    if (v < lo || v > hi) continue;
    svg << "<line x1='" << kLeft << "' x2='" << kLeft + w << "' y1='" << y(v) << "' y2='" << y(v)
        << "' stroke='#ddd'/><text x='" << kLeft - 8 << "' y='" << y(v) + 5
        << "' font-size='14' text-anchor='end'>" << fixed(v, yd) << "</text>\n";
  }
  const auto xt = axis_ticks(t_lo, t_hi);
  const int xd = tick_digits(xt);
  for (double t : xt) {
    // The tolerance, a billionth of the range, keeps a tick that belongs exactly on an end but
    // misses it by rounding.
    if (t < t_lo - 1e-9 * (t_hi - t_lo) || t > t_hi + 1e-9 * (t_hi - t_lo)) continue;
    svg << "<text x='" << x(t) << "' y='" << top + kPanelHeight + 20
        << "' font-size='14' text-anchor='middle'>" << fixed(t, xd) << "</text>\n";
  }
  svg << "<text x='" << kLeft + w / 2 << "' y='" << top + kPanelHeight + 42
      << "' font-size='15' text-anchor='middle'>" << xml_escape(x_label) << "</text>\n"
      << "<text transform='translate(" << 24 << "," << top + kPanelHeight / 2
      << ") rotate(-90)' font-size='15' text-anchor='middle'>" << xml_escape(panel.y_label)
      << "</text>\n";
  if (panel.level) {
    svg << "<line x1='" << kLeft << "' x2='" << kLeft + w << "' y1='" << y(panel.level->first)
        << "' y2='" << y(panel.level->first)
        << "' stroke='#c00' stroke-width='2' stroke-dasharray='8 5'/><text x='" << kLeft + 0.2 * w
        << "' y='" << y(panel.level->first) + 20 << "' font-size='14' fill='#c00'>"
        << xml_escape(panel.level->second) << "</text>\n";
  }
  // The label is anchored at its end, 6 units left of the line, so it stays inside the frame when
  // the marker is close to the right edge.
  if (marker) {
    svg << "<line x1='" << x(*marker) << "' x2='" << x(*marker) << "' y1='" << top << "' y2='"
        << top + kPanelHeight << "' stroke='#c00' stroke-width='1.5' stroke-dasharray='3 4'/>"
        << "<text x='" << x(*marker) - 6 << "' y='"
        << (panel.marker_label_top ? top + 20 : top + kPanelHeight - 10)
        << "' font-size='14' fill='#c00' text-anchor='end'>end of run</text>\n";
  }
  // Each legend row takes 22 units. In the lower corner the start is moved up by the whole block:
  // two series begin 2 * 22 + 8 = 52 above the bottom edge.
  double legend_y = panel.legend_below
                        ? top + kPanelHeight - 22.0 * static_cast<double>(panel.series.size()) - 8
                        : top + 20;
  for (const auto& s : panel.series) {
    svg << "<polyline fill='none' stroke='" << s.colour << "' stroke-width='2.5' points='";
    for (const auto& [t, v] : s.points) svg << x(t) << "," << y(v) << " ";
    svg << "'/>\n";
    // The circles show where the reactor was solved, and make a single point visible, for which a
    // polyline draws nothing.
    for (const auto& [t, v] : s.points)
      svg << "<circle cx='" << x(t) << "' cy='" << y(v) << "' r='4' fill='" << s.colour << "'/>\n";
    svg << "<line x1='" << kLeft + 14 << "' x2='" << kLeft + 39 << "' y1='" << legend_y + 10
        << "' y2='" << legend_y + 10 << "' stroke='" << s.colour << "' stroke-width='3'/><text x='"
        << kLeft + 46 << "' y='" << legend_y + 15 << "' font-size='14'>" << xml_escape(s.label)
        << "</text>\n";
    legend_y += 22;
  }
}

}  // namespace

// Collects the curves from the converged points, adds the limit and the end of run where the
// result has them, fixes a common t range and has draw make the two panels.
std::string cycle_svg(const Report& report) {
  const CycleResult& r = *report.result;
  Panel temperatures{"temperature, C", {}, std::nullopt};
  Series inlet{"inlet (programme)", "#1f5fa8", {}}, wabt{"reactor WABT", "#e07b00", {}};
  Panel conversion{"heavy conversion, %", {}, std::nullopt};
  Series conv{"outlet, fresh catalyst", "#2a8c3c", {}};
  // With --activity, the activity that holds the target, in % of fresh
  // catalyst, on the same axis.
  Series activity{"activity holding the target, % of fresh", "#7a3fa0", {}};
  for (const auto& p : r.points) {
    // Without convergence there is no outlet to read. The curve then runs straight from the point
    // before to the one after.
    if (!p.bed.converged) continue;
    inlet.points.emplace_back(p.t, p.temperature - kZeroCelsius);
    wabt.points.emplace_back(p.t, p.bed.wabt - kZeroCelsius);
    conv.points.emplace_back(p.t, 100.0 * p.bed.outlet->heavy_conversion);
    // A point may have a converged reactor but no activity that holds the target, so this curve
    // can have fewer points than the others.
    if (p.activity && p.activity->factor)
      activity.points.emplace_back(p.t, 100.0 * *p.activity->factor);
  }
  temperatures.series = {inlet, wabt};
  conversion.series = {conv};
  // Without activity the panel keeps its plain title and upper legend. With it, the legend goes to
  // the lower left and the marker's label to the top, away from the legend's rows.
  if (!activity.points.empty()) {
    conversion.y_label = "heavy conversion and activity, %";
    conversion.series.push_back(activity);
    conversion.legend_below = true;
    conversion.marker_label_top = true;
  }
  std::optional<double> marker;
  if (r.limit) {
    temperatures.level =
        std::pair{*r.limit - kZeroCelsius,
                  "end-of-run limit " + fixed(*r.limit - kZeroCelsius, 1) + " C (inlet)"};
  }
  if (r.end_of_run) marker = r.end_of_run->t;
  // The range runs from the first to the last converged point, which takes the points to be in
  // order of t. With no points it is 0 to 1.
  const double t_lo = inlet.points.empty() ? 0.0 : inlet.points.front().first;
  double t_hi = inlet.points.empty() ? 1.0 : inlet.points.back().first;
  // A single point at t = 3 gives the range 3 to 4, which keeps draw from dividing by zero.
  if (!(t_hi > t_lo)) t_hi = t_lo + 1.0;
  // The unit is free text from the case, so it may hold characters such as & or <; draw escapes
  // the label when writing it.
  const std::string x_label = report.run_length->run_unit.empty()
                                  ? std::string("run variable t")
                                  : "run variable t, " + report.run_length->run_unit;
  // 70 + 2 * 270 + 70 + 60 = 740.
  const double height = kTop + 2 * kPanelHeight + kGap + kBottom;
  std::ostringstream svg;
  svg << "<?xml version='1.0' encoding='UTF-8'?>\n<svg xmlns='http://www.w3.org/2000/svg' width='"
      << kWidth << "' height='" << height << "' viewBox='0 0 " << kWidth << " " << height
      << "' font-family='sans-serif'>\n<rect width='100%' height='100%' fill='white'/>\n"
      << "<text x='" << kWidth / 2 << "' y='26' font-size='18' text-anchor='middle'>"
      << xml_escape("Run length: the reactor over a catalyst cycle") << "</text>\n"
      << "<text x='" << kWidth / 2 << "' y='48' font-size='13' text-anchor='middle'>"
      << xml_escape(r.end_of_run ? "predicted end of run at t = " + fixed(r.end_of_run->t, 2) +
                                       (report.run_length->run_unit.empty()
                                            ? std::string()
                                            : " " + report.run_length->run_unit)
                                 : std::string("programme to the case's run_end"))
      << "</text>\n";
  draw(svg, temperatures, kTop, t_lo, t_hi, x_label, marker);
  // The lower frame starts at 70 + 270 + 70 = 410.
  draw(svg, conversion, kTop + kPanelHeight + kGap, t_lo, t_hi, x_label, marker);
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace hcrhost::cycle
