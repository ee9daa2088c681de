// Test runs generated from known parameters: the bed of a case solved
// under each run's conditions with the parameters set to their true values,
// the outlet quantities measured with normal noise of the given standard
// deviations (none for noise-free data). Used by the tests and by
// hcrhost_fit_generate, which wrote examples/vgo_test_runs.csv.
#pragma once

#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bed/quantities.h"
#include "bed/sensitivity.h"
#include "bed/yields.h"
#include "fit/fit.h"

namespace fit_fixture {

struct Conditions {
  double pressure_bar, temperature_c, feed_scale;
};

// A grid of runs around the example's conditions: three temperatures, two
// pressures, two feed rates.
inline std::vector<Conditions> grid() {
  std::vector<Conditions> out;
  for (double t : {375.0, 385.0, 395.0})
    for (double p : {140.0, 160.0})
      for (double f : {0.8, 1.1}) out.push_back({p, t, f});
  return out;
}

struct Measured {
  hcrhost::bed::OutletQuantity quantity;
  double sd;
};

// A column of a reactor's report: a bed's temperature figure (in C but a
// rise), the reactor's WABT (in C) or a cut's yield, read from the solve as
// run reports it (its beds' summary, its WABT, the yields of its outlet
// flows), not through the fit's own predictions.
struct ReportColumn {
  enum class Of { bed_figure, wabt, cut } of;
  hcrhost::bed::BedFigure figure = hcrhost::bed::BedFigure::outlet_temperature;
  std::size_t index = 0;  // the bed, or the cut
  double sd = 0.0;
  // The data file's head: "beds[1].outlet_temperature_C", "wabt_C", "yields.naphtha_wt_pct".
  std::string head(const hcrhost::Products* products) const {
    switch (of) {
      case Of::bed_figure: {
        const std::string key =
            hcrhost::bed::bed_figure_table()[static_cast<std::size_t>(figure)].key;
        return "beds[" + std::to_string(index) + "]." + key +
               (figure == hcrhost::bed::BedFigure::temperature_rise ? "_K" : "_C");
      }
      case Of::wabt:
        return "wabt_C";
      case Of::cut:
        return "yields." + products->cuts.at(index).name + "_wt_pct";
    }
    return {};
  }
  double value(const hcrhost::bed::BedInput& input, const hcrhost::bed::BedResult& r,
               const hcrhost::Products* products,
               const std::vector<hcrhost::bed::ComponentShares>& shares) const {
    switch (of) {
      case Of::bed_figure: {
        const double v = hcrhost::bed::bed_figure(figure, r.beds.at(index));
        return figure == hcrhost::bed::BedFigure::temperature_rise ? v : v - 273.15;
      }
      case Of::wabt:
        return r.wabt - 273.15;
      case Of::cut: {
        std::vector<std::vector<double>> added;
        for (std::size_t b = 0; b < input.quench.size(); ++b) {
          added.push_back(input.quench[b].composition);
          for (double& c : added.back()) c *= r.beds[b].quench_flow;
        }
        return hcrhost::bed::yields_of(*products, input.molecular_weights,
                                       {input.feed, added, r.outlet->flows}, shares)
            .cuts.at(index)
            .wt_pct;
      }
    }
    return 0.0;
  }
};

// The CSV text of the runs; `seed` 0 gives noise-free values. `columns`
// are a reactor's further columns, its yields by `products` and `shares`.
inline std::string generate_runs(const hcrhost::bed::BedInput& truth,
                                 const hcrhost::bed::Callbacks& callbacks,
                                 const std::vector<Conditions>& conditions,
                                 const std::vector<Measured>& measured, unsigned seed,
                                 const std::string& comment = {},
                                 const std::vector<ReportColumn>& columns = {},
                                 const hcrhost::Products* products = nullptr,
                                 const std::vector<hcrhost::bed::ComponentShares>& shares = {}) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::ostringstream out;
  if (!comment.empty()) out << comment;
  out << "run,pressure_bar,temperature_C,feed_scale";
  for (const Measured& m : measured) {
    const std::string& name = hcrhost::bed::quantity_info(m.quantity).key;
    out << "," << name << "," << name << "_sd";
  }
  for (const ReportColumn& c : columns)
    out << "," << c.head(products) << "," << c.head(products) << "_sd";
  out << "\n";
  for (std::size_t r = 0; r < conditions.size(); ++r) {
    hcrhost::fit::TestRun run;
    run.pressure_bar = conditions[r].pressure_bar;
    run.temperature_c = conditions[r].temperature_c;
    run.feed_scale = conditions[r].feed_scale;
    const hcrhost::bed::BedInput input = hcrhost::fit::run_spec(truth, run);
    const hcrhost::bed::BedResult result = hcrhost::bed::solve_bed(input, callbacks);
    if (!result.converged)
      throw std::runtime_error("a generating run did not solve: " + result.failure);
    char line[128];
    std::snprintf(line, sizeof line, "T%02zu,%.6g,%.6g,%.6g", r + 1, conditions[r].pressure_bar,
                  conditions[r].temperature_c, conditions[r].feed_scale);
    out << line;
    for (const Measured& m : measured) {
      double v = hcrhost::bed::quantity_value(m.quantity, *result.outlet);
      if (seed != 0) v += m.sd * normal(random);
      // Noise-free values in full, measured ones to the digits a plant reports.
      std::snprintf(line, sizeof line, seed == 0 ? ",%.17g,%.6g" : ",%.6g,%.6g", v, m.sd);
      out << line;
    }
    for (const ReportColumn& c : columns) {
      double v = c.value(input, result, products, shares);
      if (seed != 0) v += c.sd * normal(random);
      std::snprintf(line, sizeof line, seed == 0 ? ",%.17g,%.6g" : ",%.6g,%.6g", v, c.sd);
      out << line;
    }
    out << "\n";
  }
  return out.str();
}

inline std::vector<Measured> example_measurements() {
  using Q = hcrhost::bed::OutletQuantity;
  return {{Q::heavy_conversion, 0.002},
          {Q::sulfur_removal, 0.003},
          {Q::nitrogen_removal, 0.001},
          {Q::hydrogen_consumed, 0.5},
          {Q::sulfur_wt_pct, 0.005}};
}

// The three-bed reactor's test runs: inlet temperatures and feed rates
// around the example's, at its pressure.
inline std::vector<Conditions> reactor_grid() {
  return {{150.0, 352.0, 0.9}, {150.0, 352.0, 1.0}, {150.0, 358.0, 1.0},
          {150.0, 362.0, 0.9}, {150.0, 362.0, 1.0}, {150.0, 362.0, 1.1}};
}

// What they measure: the heavy conversion and the hydrogen consumed, each
// bed's outlet temperature (C) and the naphtha, diesel and unconverted oil
// yields (the cuts 1, 3 and 4 of the example's products).
inline std::vector<Measured> reactor_measurements() {
  using Q = hcrhost::bed::OutletQuantity;
  return {{Q::heavy_conversion, 0.002}, {Q::hydrogen_consumed, 2.0}};
}
inline std::vector<ReportColumn> reactor_columns() {
  using F = hcrhost::bed::BedFigure;
  using Of = ReportColumn::Of;
  return {{Of::bed_figure, F::outlet_temperature, 0, 0.3},
          {Of::bed_figure, F::outlet_temperature, 1, 0.3},
          {Of::bed_figure, F::outlet_temperature, 2, 0.3},
          {Of::cut, F::outlet_temperature, 1, 0.2},
          {Of::cut, F::outlet_temperature, 3, 0.2},
          {Of::cut, F::outlet_temperature, 4, 0.2}};
}

}  // namespace fit_fixture
