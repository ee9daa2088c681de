// Automatic differentiation with ADOL-C: the residuals are taped once (the
// block has no branch on values, so one tape serves every point), and each
// evaluation runs the dense jacobian() driver, which picks forward or reverse
// mode by the shape of the Jacobian (25 rows: 25 reverse sweeps). Debian
// builds ADOL-C without ColPack, so its sparse drivers are not available.
#include <adolc/adolc.h>

#include "alternatives.h"
#include "reactor_model.h"

namespace bench {

struct AdolcJacobian::Impl {
  const ColumnMap& map;
  short tag;
  std::vector<double> point;
  double** dense;
};

namespace {
short next_tag = 1;
}

AdolcJacobian::AdolcJacobian(const ColumnMap& map, const ReactorCase& at, double u)
    : impl_(new Impl{map, next_tag++, std::vector<double>(map.columns.size()), nullptr}) {
  const int n = static_cast<int>(map.columns.size());
  impl_->dense = myalloc2(equation_count, n);
  trace_on(impl_->tag);
  {
    std::vector<adouble> inputs(map.columns.size());
    for (std::size_t c = 0; c < map.columns.size(); ++c) inputs[c] <<= at.at(map.columns[c]);
    auto x = [&](std::int64_t position) -> const adouble& {
      return inputs[static_cast<std::size_t>(map.column_index[static_cast<std::size_t>(position)])];
    };
    adouble f[equation_count];
    reactor_residuals(at, x, u, f);
    double ignored;
    for (auto& fk : f) fk >>= ignored;
  }
  trace_off();
}

AdolcJacobian::~AdolcJacobian() {
  myfree2(impl_->dense);
  removeTape(impl_->tag, ADOLC_REMOVE_COMPLETELY);
}

void AdolcJacobian::evaluate(const ReactorCase& at, double* f, double* jval) {
  const ColumnMap& map = impl_->map;
  const int n = static_cast<int>(map.columns.size());
  for (std::size_t c = 0; c < map.columns.size(); ++c) impl_->point[c] = at.at(map.columns[c]);
  if (f) zos_forward(impl_->tag, equation_count, n, 1, impl_->point.data(), f);
  jacobian(impl_->tag, equation_count, n, impl_->point.data(), impl_->dense);
  for (std::size_t e = 0; e < map.entry_row.size(); ++e) {
    jval[e] = impl_->dense[map.entry_row[e] - 1][map.entry_column[e]];
  }
}

}  // namespace bench
