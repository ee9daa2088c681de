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

#include "bed/sensitivity.h"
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

// The CSV text of the runs; `seed` 0 gives noise-free values.
inline std::string generate_runs(const hcrhost::bed::BedInput& truth,
                                 const hcrhost::bed::Callbacks& callbacks,
                                 const std::vector<Conditions>& conditions,
                                 const std::vector<Measured>& measured, unsigned seed,
                                 const std::string& comment = {}) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::ostringstream out;
  if (!comment.empty()) out << comment;
  out << "run,pressure_bar,temperature_C,feed_scale";
  for (const Measured& m : measured) {
    const std::string& name = hcrhost::bed::quantity_info(m.quantity).key;
    out << "," << name << "," << name << "_sd";
  }
  out << "\n";
  for (std::size_t r = 0; r < conditions.size(); ++r) {
    hcrhost::fit::TestRun run;
    run.pressure_bar = conditions[r].pressure_bar;
    run.temperature_c = conditions[r].temperature_c;
    run.feed_scale = conditions[r].feed_scale;
    const hcrhost::bed::BedResult result =
        hcrhost::bed::solve_bed(hcrhost::fit::run_spec(truth, run), callbacks);
    if (!result.converged) throw std::runtime_error("a generating run did not solve");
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

}  // namespace fit_fixture
