// Forward-mode automatic differentiation with Eigen's AutoDiffScalar: every
// column of the structure is one derivative direction, so each operation of
// the residuals carries a dense vector of derivatives.
#include <Eigen/Core>
#include <unsupported/Eigen/AutoDiff>

#include "alternatives.h"
#include "reactor_model.h"

namespace bench {

using Scalar = Eigen::AutoDiffScalar<Eigen::VectorXd>;

struct EigenJacobian::Impl {
  // Held by reference, so the ColumnMap passed to the constructor must outlive this object.
  const ColumnMap& map;
  std::vector<Scalar> inputs;  // one per column
  Scalar f[equation_count];
};

EigenJacobian::EigenJacobian(const ColumnMap& map)
    : impl_(new Impl{map, std::vector<Scalar>(map.columns.size()), {}}) {}

// Defined here because unique_ptr can delete Impl only where its full type is known; the header
// just declares it.
EigenJacobian::~EigenJacobian() = default;

void EigenJacobian::evaluate(const ReactorCase& at, double u, double* f, double* jval) {
  const ColumnMap& map = impl_->map;
  const int directions = static_cast<int>(map.columns.size());
  for (std::size_t c = 0; c < map.columns.size(); ++c) {
    // Seeds input c with the unit vector of direction c, so component c of a residual's
    // derivatives is its partial by column c.
    impl_->inputs[c] = Scalar(at.at(map.columns[c]), directions, static_cast<int>(c));
  }
  auto x = [&](std::int64_t position) -> const Scalar& {
    return impl_
        ->inputs[static_cast<std::size_t>(map.column_index[static_cast<std::size_t>(position)])];
  };
  reactor_residuals(at, x, u, impl_->f);
  for (int k = 0; k < equation_count; ++k) f[k] = impl_->f[k].value();
  for (std::size_t e = 0; e < map.entry_row.size(); ++e) {
    const auto& d = impl_->f[map.entry_row[e] - 1].derivatives();
    const Eigen::Index c = static_cast<Eigen::Index>(map.entry_column[e]);
    // A residual that depends on no seeded input can keep an empty derivative vector; its listed
    // entries then read as 0.
    jval[e] = d.size() > c ? d[c] : 0.0;
  }
}

double EigenJacobian::unlisted_derivatives() const {
  const ColumnMap& map = impl_->map;
  std::vector<bool> listed(equation_count * map.columns.size(), false);
  for (std::size_t e = 0; e < map.entry_row.size(); ++e) {
    // Row-major flags: with 50 columns, row 3 and column index 4 give (3 - 1) * 50 + 4 = 104.
    listed[static_cast<std::size_t>(map.entry_row[e] - 1) * map.columns.size() +
           map.entry_column[e]] = true;
  }
  double count = 0.0;
  for (std::size_t k = 0; k < equation_count; ++k) {
    const auto& d = impl_->f[k].derivatives();
    for (Eigen::Index c = 0; c < d.size(); ++c) {
      // Exact zeros are not counted, so the result depends on the point of the last evaluate();
      // before any evaluate() it is 0.
      if (d[c] != 0.0 && !listed[k * map.columns.size() + static_cast<std::size_t>(c)]) ++count;
    }
  }
  return count;
}

}  // namespace bench
