/*
 * Compares a sparse Jacobian with central differences of the residuals. The listing is first
 * folded into a map with one summed value per (row, col). Each column is then probed with two
 * residual calls, and every row of the difference is looked up in that map: a hit can end in
 * `wrong`, a miss in `missing`. Listed positions out of range go to `outside` beforehand and take
 * no part.
 */
#include "derivative_check.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace hcrkin::conformance {

namespace {

double relative_error(double analytic, double numeric, double floor) {
  const double scale = std::max({std::abs(analytic), std::abs(numeric), floor});
  return std::abs(analytic - numeric) / scale;
}

}  // namespace

CheckReport check_derivatives(const ResidualFunction& residuals, std::int64_t rows,
                              const std::vector<double>& x, const SparseJacobian& jacobian,
                              std::vector<std::int64_t> columns, const CheckOptions& options) {
  // (row, col) -> summed analytic value and the first listing entry.
  CheckReport report;
  const auto size = static_cast<std::int64_t>(x.size());
  auto in_x = [size](std::int64_t col) { return col >= 1 && col <= size; };
  std::map<std::pair<std::int64_t, std::int64_t>, std::pair<double, std::size_t>> analytic;
  const std::size_t entries =
      std::min({jacobian.rows.size(), jacobian.cols.size(), jacobian.values.size()});
  for (std::size_t e = 0; e < entries; ++e) {
    const std::int64_t row = jacobian.rows[e], col = jacobian.cols[e];
    if (row < 1 || row > rows || !in_x(col)) {
      report.outside.push_back({e, row, col, jacobian.values[e], 0.0, 0.0});
      continue;
    }
    // try_emplace leaves an existing element alone, so repeats add to the sum while the index
    // stays that of the first entry.
    auto [it, fresh] = analytic.try_emplace({row, col}, 0.0, e);
    it->second.first += jacobian.values[e];
  }
  if (columns.empty()) {
    std::set<std::int64_t> listed;
    for (const auto& [position, value] : analytic) listed.insert(position.second);
    columns.assign(listed.begin(), listed.end());
  }
  std::erase_if(columns, [&](std::int64_t col) { return !in_x(col); });

  std::vector<double> probe = x;
  std::vector<double> up(static_cast<std::size_t>(rows));
  std::vector<double> down(static_cast<std::size_t>(rows));
  for (std::int64_t col : columns) {
    const auto c = static_cast<std::size_t>(col - 1);
    // With relative_step 1e-6, x = 250 gives h = 2.5e-4, and x = 0.01 gives 1e-6.
    const double h = options.relative_step * std::max(std::abs(x[c]), 1.0);
    probe[c] = x[c] + h;
    residuals(probe, up);
    probe[c] = x[c] - h;
    residuals(probe, down);
    probe[c] = x[c];
    // x + h and x - h are rounded, so the divisor is the distance between the points really
    // probed, not 2h.
    const double width = (x[c] + h) - (x[c] - h);
    for (std::int64_t row = 1; row <= rows; ++row) {
      const auto r = static_cast<std::size_t>(row - 1);
      const double numeric = (up[r] - down[r]) / width;
      auto it = analytic.find({row, col});
      const double value = it != analytic.end() ? it->second.first : 0.0;
      const double error = relative_error(value, numeric, options.floor);
      if (it == analytic.end()) {
        if (error > options.tolerance) {
          report.missing.push_back({static_cast<std::size_t>(-1), row, col, 0.0, numeric, error});
        }
        continue;
      }
      if (!(error <= report.worst_error)) {
        report.worst_error = error;
        report.worst_row = row;
        report.worst_col = col;
      }
      // The negated comparison also catches a NaN error, for which `error > tolerance` would be
      // false.
      if (!(error <= options.tolerance)) {
        report.wrong.push_back({it->second.second, row, col, value, numeric, error});
      }
    }
  }
  return report;
}

}  // namespace hcrkin::conformance
