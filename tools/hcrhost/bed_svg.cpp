/*
 * Turns a bed run into the text of one SVG document: three header lines, then line plots in two
 * columns against the catalyst fraction. render_bed_svg first collects Panel records, each with
 * its own function that reads one quantity from a profile point, because the number of panels
 * decides the picture's height, which the opening tag needs. draw_panel then scales and writes
 * each panel into the shared stream. Every panel draws the points that drawn_profile returns, so
 * quench steps fall at the same place in each.
 */
#include "bed_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include "bed/quantities.h"
#include "bed_report.h"
#include "hostlib/svg.h"
#include "reactor/slate.h"

namespace hcrhost {

namespace {

// Two columns of panels; sizes in pixels, fonts large enough to read when
// the picture is shown at its own size.
constexpr double kPanelWidth = 460, kPanelHeight = 250;
// Margins around the plot area: the left one holds the y tick labels and the rotated axis text,
// the bottom one the x tick labels and the caption. They leave 460 - 84 - 24 = 352 by 250 - 38 -
// 56 = 156 pixels for the plot.
constexpr double kLeft = 84, kRight = 24, kTop = 38, kBottom = 56;
// The header's text lines have their baselines at 32, 58 and 82, above the first row of panels at
// 110. kColumns enters the width only; the row count and the panels' positions use a literal 2, so
// the two must change together.
constexpr double kHeader = 110, kColumns = 2;

struct Panel {
  std::string title;
  std::string unit;
  // Must return the number already in the unit that the axis text names. It may be non-finite;
  // draw_panel then leaves the point out.
  std::function<double(const bed::ProfilePoint&)> value;
};

// Given the buffer's size, snprintf cuts a text longer than 31 characters instead of running over
// the end.
std::string fixed(double v, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
  return buffer;
}

// The points drawn: the profile, with each quench's mixed stream after the
// last point of the bed before it, so that a quench is a step at the bed's
// end.
std::vector<bed::ProfilePoint> drawn_profile(const BedRun& run) {
  if (!run.curve.empty()) return run.curve;
  const bed::BedResult& r = run.result;
  std::vector<bed::ProfilePoint> out;
  // Profile points per stage: one inlet point, then q points for each stage, so 41 points over 10
  // stages give (41 - 1) / 10 = 4. The fallback of 1 keeps size() - 1 from wrapping on an empty
  // profile and avoids dividing by zero stages.
  const auto q =
      static_cast<std::size_t>(r.stages > 0 && !r.profile.empty()
                                   ? (r.profile.size() - 1) / static_cast<std::size_t>(r.stages)
                                   : 1);
  // Starts at 1 because the first bed has no bed before it whose end could show a step.
  std::size_t next = 1;
  for (std::size_t i = 0; i < r.profile.size(); ++i) {
    out.push_back(r.profile[i]);
    // The last point of the previous bed has index first_element(next) * q: with q = 4 and a bed
    // starting at element 5, that is point 20.
    if (next < r.bed_inlets.size() &&
        i == static_cast<std::size_t>(run.bed_input.first_element(next)) * q) {
      out.push_back(r.bed_inlets[next]);
      ++next;
    }
  }
  return out;
}

void draw_panel(std::ostringstream& svg, const Panel& panel, const BedRun& run, double ox,
                double oy) {
  const std::vector<bed::ProfilePoint> profile = drawn_profile(run);
  // The range starts inverted, so the first finite value sets both ends, and a range still
  // inverted afterwards means that there was none.
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& p : profile) {
    const double v = panel.value(p);
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  }
  // Without a finite value the axis gets 0 to 1, and the panel is drawn with an empty line.
  if (!(lo <= hi)) lo = 0.0, hi = 1.0;
  const std::vector<double> xt = axis_ticks(0.0, 1.0), yt = axis_ticks(lo, hi);
  // The scale runs from the first tick to the last, not between the data's own extremes. py
  // divides by their difference, so the two must differ.
  const double y0 = yt.front(), y1 = yt.back();
  const double w = kPanelWidth - kLeft - kRight, h = kPanelHeight - kTop - kBottom;
  const double left = ox + kLeft, top = oy + kTop;
  auto px = [&](double x) { return left + x * w; };
  // SVG's y grows downward: y0 lands on the frame's bottom edge and y1 on its top edge.
  auto py = [&](double y) { return top + h - (y - y0) / (y1 - y0) * h; };

  svg << "<g class=\"panel\">\n"
      << "<text x=\"" << left << "\" y=\"" << top - 12
      << "\" font-size=\"16\" font-weight=\"bold\">" << xml_escape(panel.title) << "</text>\n"
      << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << w << "\" height=\"" << h
      << "\" fill=\"white\" stroke=\"#444\"/>\n";
  const int xd = tick_digits(xt), yd = tick_digits(yt);
  for (double t : xt) {
    svg << "<line x1=\"" << px(t) << "\" y1=\"" << top << "\" x2=\"" << px(t) << "\" y2=\""
        << top + h << "\" stroke=\"#ddd\"/>\n"
        << "<text x=\"" << px(t) << "\" y=\"" << top + h + 18
        << "\" font-size=\"13\" text-anchor=\"middle\">" << fixed(t, xd) << "</text>\n";
  }
  for (double t : yt) {
    svg << "<line x1=\"" << left << "\" y1=\"" << py(t) << "\" x2=\"" << left + w << "\" y2=\""
        << py(t) << "\" stroke=\"#ddd\"/>\n"
        << "<text x=\"" << left - 6 << "\" y=\"" << py(t) + 4
        << "\" font-size=\"13\" text-anchor=\"end\">" << fixed(t, yd) << "</text>\n";
  }
  svg << "<text x=\"" << left + w / 2 << "\" y=\"" << top + h + 40
      << "\" font-size=\"14\" text-anchor=\"middle\">catalyst fraction</text>\n"
      << "<text transform=\"translate(" << ox + 18 << "," << top + h / 2
      << ") rotate(-90)\" font-size=\"14\" text-anchor=\"middle\">" << xml_escape(panel.unit)
      << "</text>\n";
  svg << "<polyline fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"2.2\" points=\"";
  for (const auto& p : profile) {
    const double v = panel.value(p);
    // A skipped point leaves no gap: the line joins its neighbours directly.
    if (std::isfinite(v)) svg << fixed(px(p.catalyst_fraction), 2) << "," << fixed(py(v), 2) << " ";
  }
  svg << "\"/>\n</g>\n";
}

// The case title's font size: 16 px, smaller for a title that would run past
// the picture's edge (about 8.8 px a character at 16 px, DejaVu Sans).
std::string title_size(const std::string& title, double width) {
  // With a width of 920 the room is 872: 99 characters need 871.2 and keep 16, while 120 need 1056
  // and get 16 * 872 / 1056 = 13.2. size() counts bytes, so a title with non-ASCII letters shrinks
  // a little earlier.
  const double room = width - 48.0, wide = 8.8 * static_cast<double>(title.size());
  if (wide <= room) return "16";
  return fixed(16.0 * room / wide, 1);
}

}  // namespace

std::string render_bed_svg(const BedRun& run) {
  namespace reactor = hcrkin::reactor;
  const auto liquid = [](int v) {
    return [v](const bed::ProfilePoint& p) {
      // The liquid array begins at kFirstLiquidVariable, so a variable's number is shifted to a
      // zero-based index.
      return p.liquid[static_cast<std::size_t>(v - bed::kFirstLiquidVariable)];
    };
  };
  const auto flow = [](int j) {
    // Components are numbered from 1, the array from 0.
    return [j](const bed::ProfilePoint& p) { return p.flows[static_cast<std::size_t>(j - 1)]; };
  };
  // The axes' units of the liquid's quantities, as the outlet's table gives them.
  const auto unit = [](const char* what, bed::OutletQuantity q) {
    return std::string(what) + ", " + bed::quantity_info(q).unit;
  };
  using Q = bed::OutletQuantity;
  std::vector<Panel> panels;
  if (is_reactor(run.bed_input)) {
    // The beds' temperature with the quench steps, beside the pressure.
    panels.push_back({"Temperature along the beds", "temperature, \u00b0C",
                      [](const bed::ProfilePoint& p) { return p.temperature - 273.15; }});
    panels.push_back({"Pressure, PR", "pressure, bar",
                      [](const bed::ProfilePoint& p) { return p.pressure / 1e5; }});
  }
  const std::vector<Panel> bed_panels = {
      {"Heavy-range conversion", "conversion, %",
       [](const bed::ProfilePoint& p) { return 100.0 * p.heavy_conversion; }},
      {"Sulfur in the liquid, V(22)", unit("sulfur", Q::sulfur_wt_pct),
       liquid(bed::kSulfurPercent)},
      {"Nitrogen in the liquid, V(23)", unit("nitrogen", Q::nitrogen_ppmw),
       liquid(bed::kNitrogenPpm)},
      {"Aromatic carbon in the liquid, V(24)", unit("aromatic carbon", Q::aromatic_c_wt_pct),
       liquid(bed::kAromaticCarbonPercent)},
      {"Hydrogen flow, C(4)", "hydrogen, kmol/h", flow(reactor::hydrogen)},
      {"Hydrogen sulfide flow, C(3)", "H2S, kmol/h", flow(reactor::hydrogen_sulfide)},
      {"Ammonia flow, C(2)", "NH3, kmol/h", flow(reactor::ammonia)},
  };
  panels.insert(panels.end(), bed_panels.begin(), bed_panels.end());
  // Rounds up for an odd count: 7 panels need 4 rows and a height of 110 + 4 * 250 = 1110, and 9
  // panels need 5 rows and 1360.
  const auto rows = static_cast<double>((panels.size() + 1) / 2);
  const double width = kColumns * kPanelWidth, height = kHeader + rows * kPanelHeight;
  const bed::BedInput& bed_input = run.bed_input;
  std::ostringstream svg;
  svg << svg_document_open(width, height)
      << "<text x=\"24\" y=\"32\" font-size=\"22\" font-weight=\"bold\">Reactor bed "
         "profile</text>\n"
      << "<text x=\"24\" y=\"58\" font-size=\"" << title_size(run.title, width) << "\">"
      << xml_escape(run.title) << "</text>\n"
      << "<text x=\"24\" y=\"82\" font-size=\"14\" fill=\"#333\">"
      << (bed_input.bed_count() > 1 ? std::to_string(bed_input.bed_count()) + " beds, " : "")
      << bed_input.stages << " stages, " << fixed(bed_input.catalyst, 1) << " t of catalyst "
      << (bed_input.energy ? "from an inlet at " : "at ")
      << fixed(bed_input.temperature - 273.15, 1)
      << " \u00b0C; catalyst fraction from the inlet (0) to the outlet (1)</text>\n";
  for (std::size_t i = 0; i < panels.size(); ++i) {
    // Panels fill the grid row by row: panel 3 goes to column 1 of row 1, at x = 460 and y = 110 +
    // 250 = 360.
    const double ox = static_cast<double>(i % 2) * kPanelWidth;
    const double oy = kHeader + static_cast<double>(i / 2) * kPanelHeight;
    draw_panel(svg, panels[i], run, ox, oy);
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace hcrhost
