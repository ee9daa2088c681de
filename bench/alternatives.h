// The ways a host could obtain the reactor block's Jacobian without request
// 'J': central finite differences of request 'R', and automatic
// differentiation of the residuals (Eigen's forward-mode AutoDiffScalar,
// ADOL-C's taped dense driver). Each writes values in the order of the 'S'
// listing, so that it can be compared with 'J' entry for entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cases.h"

namespace bench {

// The structure of one case, as a host keeps it after one request 'S': the
// distinct columns in order of first appearance, and for every entry its row
// and the index of its column in that list.
struct ColumnMap {
  explicit ColumnMap(const ReactorCase& listed);  // IROW and JCOL filled by 'S'

  std::vector<std::int64_t> columns;
  std::vector<std::int64_t> entry_row;     // 1-based
  std::vector<std::size_t> entry_column;   // index into columns
  std::vector<std::int64_t> column_index;  // by X position (1-based); -1: not a column
};

// The pressure unit ratio the quiet host makes the block form.
double quiet_unit_ratio();

// One 'R' pair per column that appears in the structure, with the step
// h = 1e-6 * max(|x|, 1).
class FiniteDifferenceJacobian {
 public:
  explicit FiniteDifferenceJacobian(const ColumnMap& map);
  void evaluate(ReactorCase& at, double* jval);

 private:
  const ColumnMap& map_;
  std::vector<std::vector<std::size_t>> entries_;  // entries of each column
  std::vector<double> plus_, minus_;
};

// Forward mode with one derivative direction per column.
class EigenJacobian {
 public:
  explicit EigenJacobian(const ColumnMap& map);
  ~EigenJacobian();
  // Residuals into f (25), Jacobian values into jval.
  void evaluate(const ReactorCase& at, double u, double* f, double* jval);
  // After evaluate: the number of non-zero derivatives whose (row, column)
  // the structure does not list.
  double unlisted_derivatives() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The residuals taped once at construction; each evaluation runs ADOL-C's
// dense jacobian() driver on the tape and gathers the listed entries.
class AdolcJacobian {
 public:
  AdolcJacobian(const ColumnMap& map, const ReactorCase& at, double u);
  ~AdolcJacobian();
  // Residuals into f (25; skipped when f is null), Jacobian values into jval.
  void evaluate(const ReactorCase& at, double* f, double* jval);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bench
