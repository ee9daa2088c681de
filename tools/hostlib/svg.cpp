/*
 * Draws a line chart as SVG text and lends its tick, label and escaping helpers to other pictures.
 * render_svg finds the range of the points, lets ticks() widen it to round numbers and uses the
 * first and last tick as the ends of each axis. Two small functions then map data to picture
 * coordinates for all that follows. The order of output matters, since SVG paints later elements
 * over earlier ones: grid, frame, line, markers, notes.
 */
#include "hostlib/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace hcrhost {

namespace {

// The picture's size and the margins around the plot, which leave 610 by 330 for the plot itself.
constexpr double kWidth = 720, kHeight = 440;
constexpr double kLeft = 80, kRight = 30, kTop = 50, kBottom = 60;

// Axis ticks at 1, 2 or 5 times a power of ten, about six of them.
std::vector<double> ticks(double lo, double hi) {
  // Equal ends would give a step of 0, so the range is widened: 5 to 5 becomes 4 to 6. At 1e20 the
  // widening is 1e14.
  if (!(hi > lo)) {
    const double d = std::max(1.0, std::abs(lo) * 1e-6);  // 1 would vanish beside 1e20
    lo -= d;
    hi += d;
  }
  // From 0 to 100 this is 16.7, with a power of 10. One times 10 is too small, two times is
  // enough, so the step is 20 and the ticks run 0, 20, up to 100.
  const double raw = (hi - lo) / 6.0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  // The 10 is needed when the raw step lies above 5 times the power: 0 to 48 gives 8, and so a
  // step of 10.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  }
  std::vector<double> t;
  // Rounded outwards, so that the ticks enclose the range and no point falls outside the frame.
  const double first = std::floor(lo / step), last = std::ceil(hi / step);
  // A range too narrow for its magnitude (or not finite) has no such ticks:
  // counting in steps of one from 1e17 never gets anywhere. Its ends will do.
  if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(first) || !std::isfinite(last) ||
      last - first > 100.0 || first + 1.0 == first)
    return {lo, hi};
  // Each tick is a product, not the last tick plus a step, so rounding errors do not add up along
  // the axis.
  for (double i = first; i <= last; i += 1.0) t.push_back(i * step);
  return t;
}

// Text for XML content and attribute values alike.
std::string escape(const std::string& s) {
  std::string out;
  // One pass over the input, so the ampersand of an inserted entity is not escaped again.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fixed(double v, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
  return buffer;
}

int digits_for(const std::vector<double>& t) {
  if (t.size() < 2) return 0;
  const double step = t[1] - t[0];
  // A step of 0.05 has -log10 of about 1.3, rounded up to 2 decimals. Steps of 1 and more need
  // none.
  return step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
}

}  // namespace

std::vector<double> axis_ticks(double lo, double hi) { return ticks(lo, hi); }
int tick_digits(const std::vector<double>& t) { return digits_for(t); }
std::string xml_escape(const std::string& text) { return escape(text); }

std::string render_svg(const Chart& chart) {
  // Starting from the opposite infinities lets the first point set both ends.
  double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
  for (auto [x, y] : chart.points) {
    xlo = std::min(xlo, x), xhi = std::max(xhi, x);
    ylo = std::min(ylo, y), yhi = std::max(yhi, y);
  }
  const auto xt = ticks(xlo, xhi), yt = ticks(ylo, yhi);
  const double x0 = xt.front(), x1 = xt.back(), y0 = yt.front(), y1 = yt.back();
  const double plot_w = kWidth - kLeft - kRight, plot_h = kHeight - kTop - kBottom;
  auto px = [&](double x) { return kLeft + (x - x0) / (x1 - x0) * plot_w; };
  // Subtracted because SVG's y grows downwards: the lowest tick lands at 380, the highest at 50.
  auto py = [&](double y) { return kTop + plot_h - (y - y0) / (y1 - y0) * plot_h; };

  std::ostringstream s;
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
    << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"sans-serif\">\n"
    << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
    << "<text x=\"" << kWidth / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"16\">"
    << escape(chart.title) << "</text>\n"
    << "<text x=\"" << kWidth / 2 << "\" y=\"40\" text-anchor=\"middle\" font-size=\"11\" "
    << "fill=\"#555\">" << escape(chart.subtitle) << "</text>\n";
  for (double t : xt) {
    s << "<line x1=\"" << px(t) << "\" y1=\"" << kTop << "\" x2=\"" << px(t) << "\" y2=\""
      << kTop + plot_h << "\" stroke=\"#e4e4e4\"/>\n"
      << "<text x=\"" << px(t) << "\" y=\"" << kTop + plot_h + 18
      << "\" text-anchor=\"middle\" font-size=\"12\">" << fixed(t, digits_for(xt)) << "</text>\n";
  }
  // The label sits 4 below its grid line because SVG places text by its baseline, and this brings
  // the digits level with the line.
  for (double t : yt) {
    s << "<line x1=\"" << kLeft << "\" y1=\"" << py(t) << "\" x2=\"" << kLeft + plot_w << "\" y2=\""
      << py(t) << "\" stroke=\"#e4e4e4\"/>\n"
      << "<text x=\"" << kLeft - 8 << "\" y=\"" << py(t) + 4
      << "\" text-anchor=\"end\" font-size=\"12\">" << fixed(t, digits_for(yt)) << "</text>\n";
  }
  s << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plot_w << "\" height=\""
    << plot_h << "\" fill=\"none\" stroke=\"black\"/>\n"
    << "<text x=\"" << kLeft + plot_w / 2 << "\" y=\"" << kHeight - 18
    << "\" text-anchor=\"middle\" font-size=\"13\">" << escape(chart.x_label) << "</text>\n"
    << "<text transform=\"translate(22 " << kTop + plot_h / 2
    << ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">" << escape(chart.y_label)
    << "</text>\n<polyline fill=\"none\" stroke=\"#b03020\" stroke-width=\"2\" points=\"";
  // Joined in the order given, without sorting by x.
  for (auto [x, y] : chart.points) s << px(x) << "," << py(y) << " ";
  s << "\"/>\n";
  for (auto [x, y] : chart.points) {
    s << "<circle cx=\"" << px(x) << "\" cy=\"" << py(y) << "\" r=\"4\" fill=\"#b03020\"/>\n";
  }
  for (const auto& [i, text] : chart.notes) {
    // A note whose index names no point is left out, which also keeps the access below in range.
    if (i >= chart.points.size()) continue;
    const auto [x, y] = chart.points[i];
    // Right of x = 385 the text ends 10 before the point instead of starting 10 after it, so that
    // it does not run out of the picture.
    const bool right_half = px(x) > kLeft + plot_w / 2;
    s << "<text x=\"" << px(x) + (right_half ? -10 : 10) << "\" y=\"" << py(y) - 10
      << "\" text-anchor=\"" << (right_half ? "end" : "start") << "\" font-size=\"12\">"
      << escape(text) << "</text>\n";
  }
  s << "</svg>\n";
  return s.str();
}

// Leaves the svg element open: the caller adds its shapes and the closing tag. render_svg does not
// use it and writes its own opening.
std::string svg_document_open(double width, double height) {
  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height
      << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  return svg.str();
}

}  // namespace hcrhost
