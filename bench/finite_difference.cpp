/*
 * Turns a filled Jacobian listing into its distinct columns, then fills the listed values by
 * central differences of the residuals. ColumnMap numbers columns in order of first appearance,
 * and the Jacobian class groups entries by that number, so a column costs two residual calls
 * however many rows it touches.
 */
#include <algorithm>
#include <cmath>

#include "alternatives.h"
#include "quiet_host.h"

namespace bench {

ColumnMap::ColumnMap(const ReactorCase& listed) {
  // Columns are 1-based, so slot 0 stays unused; -1 marks a column not met yet.
  column_index.assign(listed.x.size() + 1, -1);
  for (std::int64_t m = 0; m < listed.nz; ++m) {
    const std::size_t e = static_cast<std::size_t>(m);
    const std::int64_t col = listed.jcol[e];
    if (column_index[static_cast<std::size_t>(col)] < 0) {
      column_index[static_cast<std::size_t>(col)] = static_cast<std::int64_t>(columns.size());
      columns.push_back(col);
    }
    entry_row.push_back(listed.irow[e]);
    entry_column.push_back(static_cast<std::size_t>(column_index[static_cast<std::size_t>(col)]));
  }
}

double quiet_unit_ratio() {
  const quiet_host::Settings& s = quiet_host::settings();
  return 1.0 / (s.second_result / s.first_result);
}

FiniteDifferenceJacobian::FiniteDifferenceJacobian(const ColumnMap& map)
    : map_(map), entries_(map.columns.size()), plus_(equation_count), minus_(equation_count) {
  for (std::size_t e = 0; e < map.entry_column.size(); ++e)
    entries_[map.entry_column[e]].push_back(e);
}

void FiniteDifferenceJacobian::evaluate(ReactorCase& at, double* jval) {
  for (std::size_t c = 0; c < map_.columns.size(); ++c) {
    double& xi = at.at(map_.columns[c]);
    const double saved = xi;
    // The step is relative above 1 and absolute below: 250 gives 2.5e-4, 0.001 gives 1e-6.
    const double h = 1e-6 * std::max(std::abs(saved), 1.0);
    xi = saved + h;
    // Reading the point back gives the rounded value really used, so up - down is the true
    // distance, which 2h may not be.
    const double up = xi;
    at.residuals_at(at.x.data(), plus_.data());
    xi = saved - h;
    const double down = xi;
    at.residuals_at(at.x.data(), minus_.data());
    xi = saved;
    for (std::size_t e : entries_[c]) {
      const std::size_t row = static_cast<std::size_t>(map_.entry_row[e] - 1);
      jval[e] = (plus_[row] - minus_[row]) / (up - down);
    }
  }
}

}  // namespace bench
