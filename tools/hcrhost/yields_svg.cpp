#include "yields_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "hostlib/svg.h"

namespace hcrhost {

namespace {

// Sizes in pixels, fonts large enough to read at the picture's own size:
// a column of cut names at the left, one bar per cut, room at the right for
// the longest bar's value.
// The picture widens for a long case title (about 9 px a character at 16 px).
constexpr double kMinWidth = 960, kCharWidth = 9.0;
constexpr double kLeft = 200, kRight = 110, kTop = 170, kBottom = 70;
constexpr double kBar = 36, kGap = 16;
// One colour per cut from light to heavy, repeated past the fifth.
constexpr const char* kColours[] = {"#8fb8de", "#2f7fc1", "#3a9d5d", "#d9a521", "#8c4a2f"};

std::string fixed(double v, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
  return buffer;
}

// The hydrogen consumed, as the text report gives it, and where its
// figures come from.
std::string hydrogen_line(const bed::Yields& y) {
  std::string s = "Hydrogen consumed: " + fixed(y.hydrogen_wt_pct, 2) + " wt% of the fresh feed";
  if (y.hydrogen_nm3_per_m3) s += ", " + fixed(*y.hydrogen_nm3_per_m3, 0) + " Nm3/m3 of feed";
  return s;
}
std::string hydrogen_basis(const bed::Yields& y) {
  std::string s = fixed(y.hydrogen_kg_h, 0) + " kg/h of hydrogen";
  if (y.feed_density) {
    s += "; feed density " + fixed(*y.feed_density, 1) +
         " kg/m3; normal cubic metres at 0 \u00b0C " + "and 101.325 kPa";
  }
  return s;
}

}  // namespace

std::string render_yields_svg(const std::string& title, const Products& products,
                              const bed::Yields& y) {
  // The axis runs from zero (or below, for a cut that lost mass) to the
  // largest yield; a value that is not finite gets no bar, only its label.
  double lo = 0.0, hi = 0.0;
  for (const bed::CutYield& c : y.cuts) {
    if (std::isfinite(c.wt_pct)) lo = std::min(lo, c.wt_pct), hi = std::max(hi, c.wt_pct);
  }
  if (!(hi > lo)) hi = lo + 1.0;
  const std::vector<double> ticks = axis_ticks(lo, hi);
  const double x0 = ticks.front(), x1 = ticks.back();
  const int digits = tick_digits(ticks);
  const double width = std::max(kMinWidth, 48.0 + kCharWidth * static_cast<double>(title.size()));
  const double plot_w = width - kLeft - kRight;
  const double plot_h = static_cast<double>(y.cuts.size()) * (kBar + kGap) + kGap;
  const double height = kTop + plot_h + kBottom;

  auto px = [&](double v) { return kLeft + (v - x0) / (x1 - x0) * plot_w; };

  std::ostringstream svg;
  svg << svg_document_open(width, height)
      << "<text x=\"24\" y=\"32\" font-size=\"22\" font-weight=\"bold\">Product yields by cut at "
         "the reactor outlet</text>\n"
      << "<text x=\"24\" y=\"58\" font-size=\"16\">" << xml_escape(title) << "</text>\n"
      << "<text x=\"24\" y=\"84\" font-size=\"15\" fill=\"#333\">wt% of the fresh feed ("
      << fixed(y.fresh_feed, 0) << " kg/h); the cuts add up to " << fixed(y.total_wt_pct, 2)
      << " wt%, the feed plus the hydrogen consumed</text>\n"
      << "<text class=\"hydrogen\" x=\"24\" y=\"114\" font-size=\"18\" font-weight=\"bold\" "
         "fill=\"#a0302a\">"
      << xml_escape(hydrogen_line(y)) << "</text>\n"
      << "<text x=\"24\" y=\"138\" font-size=\"14\" fill=\"#333\">" << xml_escape(hydrogen_basis(y))
      << (y.split_applied ? "; light-ends fractions divide components between cuts" : "")
      << "</text>\n";

  // The grid and the value axis below the bars.
  for (double t : ticks) {
    svg << "<line x1=\"" << px(t) << "\" y1=\"" << kTop << "\" x2=\"" << px(t) << "\" y2=\""
        << kTop + plot_h << "\" stroke=\"#ddd\"/>\n"
        << "<text x=\"" << px(t) << "\" y=\"" << kTop + plot_h + 20
        << "\" font-size=\"14\" text-anchor=\"middle\">" << fixed(t, digits) << "</text>\n";
  }
  svg << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plot_w << "\" height=\""
      << plot_h << "\" fill=\"none\" stroke=\"#444\"/>\n"
      << "<text x=\"" << kLeft + plot_w / 2 << "\" y=\"" << kTop + plot_h + 48
      << "\" font-size=\"15\" text-anchor=\"middle\">yield, wt% of the fresh feed</text>\n"
      << "<text transform=\"translate(22," << kTop + plot_h / 2
      << ") rotate(-90)\" font-size=\"15\" text-anchor=\"middle\">cut</text>\n";

  for (std::size_t k = 0; k < y.cuts.size(); ++k) {
    const bed::CutYield& c = y.cuts[k];
    const double top = kTop + kGap + static_cast<double>(k) * (kBar + kGap);
    const double mid = top + kBar / 2 + 5;
    const std::string components =
        k < products.cuts.size() ? component_ranges(products.cuts[k].components) : "";
    svg << "<text x=\"" << kLeft - 10 << "\" y=\"" << mid - 8
        << "\" font-size=\"15\" text-anchor=\"end\">" << xml_escape(c.name) << "</text>\n"
        << "<text x=\"" << kLeft - 10 << "\" y=\"" << mid + 10
        << "\" font-size=\"12\" fill=\"#555\" text-anchor=\"end\">components "
        << xml_escape(components) << "</text>\n";
    const bool finite = std::isfinite(c.wt_pct);
    double end = px(0.0);
    if (finite) {
      const double a = std::min(px(0.0), px(c.wt_pct)), b = std::max(px(0.0), px(c.wt_pct));
      end = px(c.wt_pct);
      svg << "<rect class=\"bar\" data-cut=\"" << xml_escape(c.name) << "\" x=\"" << fixed(a, 3)
          << "\" y=\"" << top << "\" width=\"" << fixed(b - a, 3) << "\" height=\"" << kBar
          << "\" fill=\"" << kColours[k % std::size(kColours)] << "\"/>\n";
    }
    const bool left_of_zero = finite && c.wt_pct < 0.0;
    svg << "<text class=\"value\" x=\"" << end + (left_of_zero ? -8 : 8) << "\" y=\"" << mid
        << "\" font-size=\"15\" text-anchor=\"" << (left_of_zero ? "end" : "start") << "\">"
        << (finite ? fixed(c.wt_pct, 2) + " %" : std::string("not finite")) << "</text>\n";
  }
  svg << "<line x1=\"" << px(0.0) << "\" y1=\"" << kTop << "\" x2=\"" << px(0.0) << "\" y2=\""
      << kTop + plot_h << "\" stroke=\"#222\" stroke-width=\"1.5\"/>\n"
      << "</svg>\n";
  return svg.str();
}

}  // namespace hcrhost
