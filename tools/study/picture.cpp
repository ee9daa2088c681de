/*
 * Draws a sweep's rows as SVG by appending elements to one string, from the opening tag that
 * header writes to the closing tag that each drawing function adds itself. A Range first gathers
 * the values to be shown and then maps each to a fraction from 0 to 1, which becomes a position or
 * a colour. SVG's y grows downwards, so heights are subtracted from the bottom edge of a plot.
 * Line panels join rows in the order given, while the heat map places each row by its case index,
 * so only the former needs sorted rows.
 */
#include "study/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "hostlib/svg.h"

namespace hcrhost::study {

namespace {

// format must take exactly one double. snprintf cuts the result at 63 characters and does not
// overrun the buffer.
std::string fmt(const char* format, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// s is escaped here, so callers pass plain text; anchor goes in as it is. A rotation turns about
// the text's own point (x, y), so that point stays where it was.
std::string text(double x, double y, const std::string& s, const char* anchor = "middle",
                 int size = 11, double rotate = 0) {
  std::string t = "<text x=\"" + fmt("%.1f", x) + "\" y=\"" + fmt("%.1f", y) + "\" font-size=\"" +
                  std::to_string(size) + "\" text-anchor=\"" + anchor + "\"";
  if (rotate != 0) {
    t += " transform=\"rotate(" + fmt("%g", rotate) + " " + fmt("%.1f", x) + " " + fmt("%.1f", y) +
         ")\"";
  }
  return t + ">" + xml_escape(s) + "</text>\n";
}

// A tick label: four significant digits.
std::string tick(double v) { return fmt("%.4g", v); }

// Starts with lo above hi, which is what empty() tests, so the first finite value sets both ends.
// NaN and infinities are skipped, since a single one would spoil the scale for all other values.
struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool empty() const { return !(lo <= hi); }
  double span() const { return hi > lo ? hi - lo : (lo != 0 ? std::fabs(lo) * 1e-6 : 1.0); }
  // With one distinct value the division would be 0/0; 0.5 puts it in the middle of the scale.
  double at(double v) const { return hi > lo ? (v - lo) / (hi - lo) : 0.5; }
};

// Leaves the svg element open; the caller appends its drawing and closes it.
std::string header(double width, double height, const std::string& title) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fmt("%.0f", width) +
         "\" height=\"" + fmt("%.0f", height) + "\" viewBox=\"0 0 " + fmt("%.0f", width) + " " +
         fmt("%.0f", height) + "\" font-family=\"sans-serif\">\n" +
         "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" +
         text(width / 2, 22, title, "middle", 14);
}

// Viridis's ends and middle, interpolated: dark blue for low, yellow for high.
std::string colour(double t) {
  static const double stops[5][3] = {
      {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
  t = std::clamp(t, 0.0, 1.0) * 4.0;
  // The limit of 3 makes t = 1 use the last pair of stops with f = 1, where index 4 would read
  // past the table. For t = 0.3, t becomes 1.2, i = 1 and f = 0.2, so red is 59 + 0.2 * (33 - 59)
  // = 53.8, rounded to 54, and the colour is #365f8b.
  const int i = std::min(3, static_cast<int>(t));
  const double f = t - i;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x",
                static_cast<int>(stops[i][0] + f * (stops[i + 1][0] - stops[i][0]) + 0.5),
                static_cast<int>(stops[i][1] + f * (stops[i + 1][1] - stops[i][1]) + 0.5),
                static_cast<int>(stops[i][2] + f * (stops[i + 1][2] - stops[i][2]) + 0.5));
  return buffer;
}

}  // namespace

std::size_t quantity_index(const std::string& name) {
  const auto& table = bed::quantity_table();
  for (std::size_t q = 0; q < table.size(); ++q) {
    if (table[q].key == name) return q;
  }
  std::string all;
  for (const auto& info : table) all += (all.empty() ? "" : ", ") + info.key;
  throw StudyError("--map " + name + ": expected one of " + all);
}

std::string line_panels_svg(const std::string& title, const Axis& axis,
                            const std::vector<Row>& rows) {
  const int columns = 4;
  // Rounds up, so a last row that is only partly filled still gets its height: 9 quantities would
  // need (9 + 3) / 4 = 3 rows.
  const int panel_rows = static_cast<int>((kQuantities + columns - 1) / columns);
  const double pw = 260, ph = 190, left = 70, top = 40, gap_x = 30, gap_y = 40;
  const double plot_w = pw - left - 10, plot_h = ph - 30 - 45;
  const double width = columns * pw + gap_x, height = top + panel_rows * (ph + gap_y) + 10;
  std::string svg = header(width, height, title);
  // The x range comes from the axis and not from the converged rows, so all panels share one scale
  // and failed cases at either end still keep their room.
  Range xr;
  for (double v : axis.values) xr.add(v);
  for (std::size_t q = 0; q < kQuantities; ++q) {
    const double ox = gap_x / 2 + static_cast<double>(q % columns) * pw;
    const double oy = top + static_cast<double>(q / columns) * (ph + gap_y);
    const double x0 = ox + left, y0 = oy + 30;
    Range yr;
    for (const Row& r : rows) {
      if (r.converged) yr.add(r.outlet[q]);
    }
    svg += text(ox + pw / 2, oy + 18, bed::quantity_table()[q].key, "middle", 12);
    svg += "<rect x=\"" + fmt("%.1f", x0) + "\" y=\"" + fmt("%.1f", y0) + "\" width=\"" +
           fmt("%.1f", plot_w) + "\" height=\"" + fmt("%.1f", plot_h) +
           "\" fill=\"none\" stroke=\"#888\"/>\n";
    svg += text(x0 + plot_w / 2, y0 + plot_h + 36, axis.label.empty() ? axis.path : axis.label,
                "middle", 10);
    svg += text(ox + 12, y0 + plot_h / 2, bed::quantity_table()[q].unit, "middle", 10, -90);
    svg += text(x0, y0 + plot_h + 14, tick(xr.lo), "start", 9);
    svg += text(x0 + plot_w, y0 + plot_h + 14, tick(xr.hi), "end", 9);
    if (yr.empty()) {
      svg += text(x0 + plot_w / 2, y0 + plot_h / 2, "no converged case", "middle", 10);
      continue;
    }
    svg += text(x0 - 4, y0 + plot_h, tick(yr.lo), "end", 9);
    svg += text(x0 - 4, y0 + 9, tick(yr.hi), "end", 9);
    // A polyline per run of converged cases.
    std::string points;
    // Ends the current line, so that a failed case leaves a gap and is not bridged. It is needed
    // once more after the loop for the last run. A run of a single case has no visible line, which
    // is why every point also gets a circle.
    auto flush = [&] {
      if (!points.empty()) {
        svg += "<polyline fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1.5\" points=\"" +
               points + "\"/>\n";
      }
      points.clear();
    };
    for (const Row& r : rows) {
      if (!r.converged || !std::isfinite(r.outlet[q])) {
        flush();
        continue;
      }
      const double px = x0 + xr.at(r.values[0]) * plot_w;
      const double py = y0 + plot_h - yr.at(r.outlet[q]) * plot_h;
      points += fmt("%.2f", px) + "," + fmt("%.2f", py) + " ";
      svg += "<circle cx=\"" + fmt("%.2f", px) + "\" cy=\"" + fmt("%.2f", py) +
             "\" r=\"1.8\" fill=\"#1f77b4\"/>\n";
    }
    flush();
  }
  return svg + "</svg>\n";
}

std::string heat_map_svg(const std::string& title, const Axis& x, const Axis& y,
                         const std::vector<Row>& rows, std::size_t quantity) {
  const double nx = static_cast<double>(x.values.size());
  const double ny = static_cast<double>(y.values.size());
  const double left = 90, top = 56, map_w = 520, map_h = 420, bar_w = 18;
  // Allows about 7 units of width for each byte of the title, so a long title widens the picture.
  const double width = std::max(left + map_w + 130, 7.0 * static_cast<double>(title.size())),
               height = top + map_h + 70;
  std::string svg = header(width, height, title);
  svg +=
      text(width / 2, 40,
           bed::quantity_table()[quantity].key + " (" + bed::quantity_table()[quantity].unit + ")",
           "middle", 12);
  Range vr;
  for (const Row& r : rows) {
    if (r.converged) vr.add(r.outlet[quantity]);
  }
  const double cw = map_w / nx, ch = map_h / ny;
  for (const Row& r : rows) {
    // The second axis runs fastest, so index = i * ny + j: with 3 values in y, case 7 is i = 2, j
    // = 1. Using the index and not the position in rows keeps cells in place when rows are absent.
    const auto i = static_cast<double>(r.index / static_cast<std::int64_t>(y.values.size()));
    const auto j = static_cast<double>(r.index % static_cast<std::int64_t>(y.values.size()));
    const bool ok = r.converged && std::isfinite(r.outlet[quantity]);
    // j + 1 puts the first y value at the bottom. The extra 0.3 makes neighbouring cells overlap,
    // so no white seams show between them.
    svg += "<rect x=\"" + fmt("%.2f", left + i * cw) + "\" y=\"" +
           fmt("%.2f", top + map_h - (j + 1) * ch) + "\" width=\"" + fmt("%.2f", cw + 0.3) +
           "\" height=\"" + fmt("%.2f", ch + 0.3) + "\" fill=\"" +
           (ok ? colour(vr.at(r.outlet[quantity])) : std::string("#bbbbbb")) + "\"><title>" +
           xml_escape(x.path + "=" + tick(r.values[0]) + ", " + y.path + "=" + tick(r.values[1]) +
                      ": " + (ok ? number(r.outlet[quantity]) : "failed")) +
           "</title></rect>\n";
  }
  // Axis labels: every value when few, else about ten.
  auto every = [](double n) { return std::max(1, static_cast<int>(std::ceil(n / 10.0))); };
  // 25 values give a step of ceil(2.5) = 3 and so 9 labels; up to 10 values are all labelled.
  for (std::size_t i = 0; i < x.values.size(); i += static_cast<std::size_t>(every(nx))) {
    svg += text(left + (static_cast<double>(i) + 0.5) * cw, top + map_h + 16, tick(x.values[i]),
                "middle", 10);
  }
  for (std::size_t j = 0; j < y.values.size(); j += static_cast<std::size_t>(every(ny))) {
    svg += text(left - 6, top + map_h - (static_cast<double>(j) + 0.5) * ch + 4, tick(y.values[j]),
                "end", 10);
  }
  svg += text(left + map_w / 2, top + map_h + 40, x.label.empty() ? x.path : x.label, "middle", 12);
  svg += text(22, top + map_h / 2, y.label.empty() ? y.path : y.label, "middle", 12, -90);
  // The colour bar.
  const double bx = left + map_w + 30;
  // Fifty strips from k = 0 at the bottom to k = 49 at the top; dividing by 49 makes the two end
  // strips the exact end colours.
  for (int k = 0; k < 50; ++k) {
    svg += "<rect x=\"" + fmt("%.1f", bx) + "\" y=\"" + fmt("%.2f", top + map_h * (49 - k) / 50.0) +
           "\" width=\"" + fmt("%.1f", bar_w) + "\" height=\"" + fmt("%.2f", map_h / 50.0 + 0.3) +
           "\" fill=\"" + colour(k / 49.0) + "\"/>\n";
  }
  // Without a converged case the range is still infinite, so the bar gets no numbers.
  if (!vr.empty()) {
    svg += text(bx + bar_w + 4, top + 10, tick(vr.hi), "start", 10);
    svg += text(bx + bar_w + 4, top + map_h, tick(vr.lo), "start", 10);
  }
  svg += text(bx + bar_w + 4, top + map_h + 20, "grey: failed", "start", 9);
  return svg + "</svg>\n";
}

}  // namespace hcrhost::study
