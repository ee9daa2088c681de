// A derivative checker for equation callbacks: compares every analytic
// Jacobian entry with a central finite difference of the residuals, and flags
// derivatives that the declared structure is missing.
//
// Used by the test suite and by the reference host's conformance report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace hcrkin::conformance {

// Evaluates the m residuals of a callback at x (x[0] is X(1)) into f.
using ResidualFunction = std::function<void(const std::vector<double>& x, std::vector<double>& f)>;

// A Jacobian as an equation callback reports it: entry e is the derivative of
// row rows[e] (1-based) with respect to X(cols[e]) (1-based). Entries with
// the same position may repeat; their values add up.
struct SparseJacobian {
  std::vector<std::int64_t> rows;
  std::vector<std::int64_t> cols;
  std::vector<double> values;
};

struct CheckOptions {
  double relative_step = 1e-6;  // step h = relative_step * max(|x|, 1)
  double floor = 1.0;           // floor of the error's denominator
  double tolerance = 1e-6;      // an entry fails above this relative error
};

struct EntryMismatch {
  std::size_t entry;  // 0-based index in the listing; npos-like for missing
  std::int64_t row;
  std::int64_t col;
  double analytic;
  double numeric;
  double error;
};

struct CheckReport {
  double worst_error = 0.0;
  std::int64_t worst_row = 0;
  std::int64_t worst_col = 0;
  std::vector<EntryMismatch> wrong;    // listed entries whose value is off
  std::vector<EntryMismatch> missing;  // nonzero derivatives with no entry
  // Listed entries whose row is not one of 1..rows or whose column is not a
  // position of x: a listing the host cannot place, never evaluated.
  std::vector<EntryMismatch> outside;
  bool ok() const { return wrong.empty() && missing.empty() && outside.empty(); }
};

// Probes every column in `columns` (1-based positions; all listed columns
// when empty) and compares, row by row, the summed analytic entries with the
// central difference. Rows run from 1 to `rows`. Entries and columns outside
// the rows or outside x are reported, never read or written through.
CheckReport check_derivatives(const ResidualFunction& residuals, std::int64_t rows,
                              const std::vector<double>& x, const SparseJacobian& jacobian,
                              std::vector<std::int64_t> columns = {},
                              const CheckOptions& options = {});

}  // namespace hcrkin::conformance
