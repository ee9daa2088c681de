/*
 * Walks outwards from a finished fit's estimate of one parameter, re-fitting the others at each
 * step, and finds where the objective climbs past a level set by the F distribution. The grid is
 * even in the optimiser's variable, ln theta for a log-scaled parameter, while the stored values
 * and limits are in theta itself. Each side of the walk hands its re-fitted estimates on as the
 * next point's start, so its points must be taken in order, nearest first. The finished profiles
 * are then drawn as SVG panels beside the linearised intervals from the same report.
 */
#include "fit/profile.h"

#include <algorithm>
#include <boost/math/distributions/fisher_f.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "fit/columns.h"
#include "fit/pictures.h"
#include "hostlib/svg.h"

namespace hcrhost::fit {

namespace {

// Stands for an objective or level that could not be had. Comparisons with it are false, so a NaN
// level never ends a walk or counts as crossed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Inverse of to_phi; a log-scaled parameter needs theta above zero, and equal steps in phi are
// then equal ratios in theta.
double to_theta(const FitParameter& p, double phi) { return p.log ? std::exp(phi) : phi; }
double to_phi(const FitParameter& p, double theta) { return p.log ? std::log(theta) : theta; }

// S with parameter k held at theta and the others re-fitted from `start`
// (their estimates at the neighbouring grid point); the others' new
// estimates replace `start`.
double refit(const bed::BedInput& base, const bed::Callbacks& callbacks, const FitSetup& setup,
             const std::vector<TestRun>& runs, std::size_t k, double theta,
             std::vector<double>& start, const FitOptions& options, long& solves) {
  // Work on copies: the held value goes into the bed input and parameter k leaves the fitted set,
  // so the caller's input and setup stay as they were for the next grid point.
  bed::BedInput held = base;
  bed::set_parameter(held, setup.parameters[k].parameter, theta);
  FitSetup rest = setup;
  rest.parameters.erase(rest.parameters.begin() + static_cast<std::ptrdiff_t>(k));
  if (rest.parameters.empty()) {
    // Nothing to re-fit: S at the point itself.
    double s = 0.0;
    for (const TestRun& run : runs) {
      ++solves;
      const bed::BedInput in = run_spec(held, run);
      const bed::BedResult r = bed::solve_bed(in, callbacks);
      // One unsolved run voids the whole sum, since S over fewer runs would come out too low to
      // compare with the level.
      if (!r.converged) return kNaN;
      const std::vector<double> predicted = predictions(setup, run, in, r);
      for (std::size_t i = 0; i < run.measured.size(); ++i) {
        // Residual in units of the measurement's standard deviation: predicted 1.2 against
        // measured 1.0 with sd 0.1 gives w = 2 and adds 4 to S.
        const double w = (predicted[i] - run.measured[i].value) / run.measured[i].sd;
        s += w * w;
      }
    }
    return s;
  }
  // `start` has no entry for k, so its order matches `rest` after the erase.
  for (std::size_t j = 0; j < rest.parameters.size(); ++j) rest.parameters[j].start = start[j];
  const FitReport r = fit(held, callbacks, rest, runs, options);
  // Counted before the failure test, so solves spent on a failed re-fit are still reported.
  solves += r.bed_solves;
  // On failure `start` keeps the neighbour's estimates.
  if (!r.failure.empty() || r.interrupted || r.estimates.size() != start.size()) return kNaN;
  start = r.estimates;
  return r.objective_end;
}

}  // namespace

Profile profile(const bed::BedInput& base, const bed::Callbacks& callbacks, const FitSetup& setup,
                const std::vector<TestRun>& runs, const FitReport& report, std::size_t k,
                const FitOptions& options, int points, double reach) {
  const auto started = std::chrono::steady_clock::now();
  const FitParameter& f = setup.parameters[k];
  Profile out;
  out.parameter = k;
  out.minimum = report.objective_end;
  // Every fitted parameter counts, the held one included. With 10 degrees of freedom F is about
  // 4.96, so the level is about 1.496 times the minimum; with none left the level is NaN and both
  // ends stay open.
  const int dof = report.observations - static_cast<int>(setup.parameters.size());
  out.threshold =
      dof > 0
          ? out.minimum * (1.0 + boost::math::quantile(boost::math::fisher_f(1.0, dof), 0.95) / dof)
          : kNaN;
  // The grid in the optimiser's variable, about the estimate.
  const double phi = to_phi(f, report.estimates[k]);
  // The linearised half-width before any cut at a bound, t ~ 2.
  const double se =
      f.log ? report.standard_errors[k] / std::abs(report.estimates[k]) : report.standard_errors[k];
  const double half = 2.0 * se;
  // With points = 6 and reach = 2 a step is 2 * 2 se / 6, or 0.67 se: six steps reach 4 se, and
  // the limit of eighteen reaches 12 se. The tiny floor keeps the step above zero when the
  // standard error is 0.
  const double step = reach * std::max(half, 1e-12 * std::max(1.0, std::abs(phi))) / points;
  std::vector<double> others;
  for (std::size_t j = 0; j < setup.parameters.size(); ++j)
    if (j != k) others.push_back(report.estimates[j]);
  // The centre needs no re-fit. It holds the estimate exactly as reported, because the search for
  // it after sorting compares for equality.
  std::vector<std::pair<double, double>> grid{{report.estimates[k], out.minimum}};
  for (int side : {-1, 1}) {
    std::vector<double> start = others;  // walked outwards, each point from its neighbour
    // Past the grid's end while S stays below the level, up to three times
    // as far.
    for (int i = 1; i <= 3 * points; ++i) {
      double at = phi + side * i * step;
      bool last = false;
      if (f.lower && at <= to_phi(f, *f.lower)) at = to_phi(f, *f.lower), last = true;
      if (f.upper && at >= to_phi(f, *f.upper)) at = to_phi(f, *f.upper), last = true;
      // The estimate already sits on this bound, so a point here would only repeat the centre.
      if (at == phi) break;
      const double s =
          refit(base, callbacks, setup, runs, k, to_theta(f, at), start, options, out.bed_solves);
      grid.push_back({to_theta(f, at), s});
      // The point is stored before the walk stops, so the first one above the level is there to
      // interpolate to, and a NaN can only be the outermost on its side.
      if (!std::isfinite(s) || s > out.threshold || last) break;
    }
  }
  std::sort(grid.begin(), grid.end());
  for (const auto& [v, s] : grid) {
    out.values.push_back(v);
    out.objectives.push_back(s);
  }
  // The ends: where S crosses the level between grid points (linear in the
  // optimiser's variable), or the grid's ends when it does not.
  const auto at_min = static_cast<std::size_t>(
      std::find(out.values.begin(), out.values.end(), report.estimates[k]) - out.values.begin());
  // Example: from 2.0 with S = 12 to 2.4 with S = 16, a level of 15 lies three quarters of the
  // way, at 2.3.
  auto crossing = [&](std::size_t inner, std::size_t outer) {
    const double a = to_phi(f, out.values[inner]), b = to_phi(f, out.values[outer]);
    const double sa = out.objectives[inner], sb = out.objectives[outer];
    return to_theta(f, a + (out.threshold - sa) / (sb - sa) * (b - a));
  };
  out.lower = out.values.front();
  // Stays open when the walk ended at a bound still under the level, used up its steps or met a
  // NaN; the limit is then the outermost grid value.
  out.lower_open = true;
  // Searches outwards from the estimate, so the crossing nearest to it is taken.
  for (std::size_t i = at_min; i > 0; --i)
    if (std::isfinite(out.objectives[i - 1]) && out.objectives[i - 1] > out.threshold) {
      out.lower = crossing(i, i - 1);
      out.lower_open = false;
      break;
    }
  out.upper = out.values.back();
  out.upper_open = true;
  for (std::size_t i = at_min; i + 1 < out.values.size(); ++i)
    if (std::isfinite(out.objectives[i + 1]) && out.objectives[i + 1] > out.threshold) {
      out.upper = crossing(i, i + 1);
      out.upper_open = false;
      break;
    }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return out;
}

std::string render_profiles(const std::string& title, const FitSetup& setup,
                            const FitReport& report, const std::vector<Profile>& profiles) {
  const double w = 360, h = 240, left = 80, top = 40, bottom = 56, gap = 40;
  const int columns = 2;
  // Rounds up: three profiles take two rows, the last half empty.
  const int rows = static_cast<int>((profiles.size() + columns - 1) / columns);
  const double width = columns * (left + w + gap) + 20, height = 76 + rows * (top + h + bottom);
  auto num = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return std::string(b);
  };
  std::ostringstream s;
  s << picture_head(width, height, title,
                    "The objective with the parameter held and the others re-fitted; dashed: the "
                    "95 % level; green: the profile interval, grey dotted: the linearised one.");
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const Profile& p = profiles[i];
    const double x0 = 20 + left + static_cast<double>(i % columns) * (left + w + gap);
    const double y0 = 76 + top + static_cast<double>(i / columns) * (top + h + bottom);
    // Inverted infinite ranges, so the first value seen sets both ends.
    double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
    for (std::size_t j = 0; j < p.values.size(); ++j) {
      xlo = std::min(xlo, p.values[j]), xhi = std::max(xhi, p.values[j]);
      if (std::isfinite(p.objectives[j]))
        ylo = std::min(ylo, p.objectives[j]), yhi = std::max(yhi, p.objectives[j]);
    }
    // The linearised limits may lie beyond the grid, so they widen the axis; the profile's own
    // limits lie within it.
    for (double v : {report.lower95[p.parameter], report.upper95[p.parameter]})
      if (std::isfinite(v)) xlo = std::min(xlo, v), xhi = std::max(xhi, v);
    if (std::isfinite(p.threshold)) yhi = std::max(yhi, p.threshold);
    // A range of zero width would make the scales below divide by zero.
    if (!(xhi > xlo)) xhi = xlo + 1.0;
    if (!(yhi > ylo)) yhi = ylo + 1.0;
    const std::vector<double> xt = axis_ticks(xlo, xhi), yt = axis_ticks(ylo, yhi);
    // The axes run from first to last tick, which puts the outer labels at the frame's corners.
    xlo = xt.front(), xhi = xt.back(), ylo = yt.front(), yhi = yt.back();
    auto X = [&](double v) { return x0 + (v - xlo) / (xhi - xlo) * w; };
    // Flipped, as SVG's y grows downwards.
    auto Y = [&](double v) { return y0 + h - (v - ylo) / (yhi - ylo) * h; };
    s << "<text x=\"" << x0 << "\" y=\"" << y0 - 10 << "\" font-size=\"13\" font-weight=\"bold\">"
      << xml_escape(setup.parameters[p.parameter].parameter.name) << "</text>\n"
      << "<rect x=\"" << x0 << "\" y=\"" << y0 << "\" width=\"" << w << "\" height=\"" << h
      << "\" fill=\"none\" stroke=\"#999\"/>\n";
    for (double t : xt)
      s << "<text x=\"" << X(t) << "\" y=\"" << y0 + h + 16 << "\" text-anchor=\"middle\">"
        << num(t) << "</text>\n";
    for (double t : yt)
      s << "<text x=\"" << x0 - 6 << "\" y=\"" << Y(t) + 4 << "\" text-anchor=\"end\">" << num(t)
        << "</text>\n";
    s << "<text x=\"" << x0 + w / 2 << "\" y=\"" << y0 + h + 36
      << "\" text-anchor=\"middle\">parameter value (as the case file gives it)</text>\n";
    s << "<text transform=\"translate(" << x0 - 52 << "," << y0 + h / 2
      << ") rotate(-90)\" text-anchor=\"middle\">objective, sum of weighted residuals "
         "squared</text>\n";
    // Limits that are NaN, as fill_statistics leaves them for a parameter that is not
    // identifiable, draw no line.
    auto vline = [&](double v, const char* style) {
      if (std::isfinite(v))
        s << "<line x1=\"" << X(v) << "\" y1=\"" << y0 << "\" x2=\"" << X(v) << "\" y2=\"" << y0 + h
          << "\" " << style << "/>\n";
    };
    vline(report.lower95[p.parameter], "stroke=\"#888\" stroke-dasharray=\"2,3\"");
    vline(report.upper95[p.parameter], "stroke=\"#888\" stroke-dasharray=\"2,3\"");
    vline(p.lower, "stroke=\"#2ca02c\"");
    vline(p.upper, "stroke=\"#2ca02c\"");
    if (std::isfinite(p.threshold))
      s << "<line x1=\"" << x0 << "\" y1=\"" << Y(p.threshold) << "\" x2=\"" << x0 + w << "\" y2=\""
        << Y(p.threshold) << "\" stroke=\"#d62728\" stroke-dasharray=\"6,4\"/>\n";
    s << "<polyline fill=\"none\" stroke=\"#1f77b4\" points=\"";
    for (std::size_t j = 0; j < p.values.size(); ++j)
      if (std::isfinite(p.objectives[j])) s << X(p.values[j]) << "," << Y(p.objectives[j]) << " ";
    s << "\"/>\n";
    for (std::size_t j = 0; j < p.values.size(); ++j)
      if (std::isfinite(p.objectives[j]))
        s << "<circle cx=\"" << X(p.values[j]) << "\" cy=\"" << Y(p.objectives[j])
          << "\" r=\"3\" fill=\"#1f77b4\"/>\n";
  }
  s << "</svg>\n";
  return s.str();
}

}  // namespace hcrhost::fit
