// The reactor block's 25 residuals written once more, as a template over the
// scalar type, so that automatic-differentiation libraries can differentiate
// the same function that request 'R' evaluates. The component coefficients,
// the block's rows and its constants come from the library's own tables
// (reactor/slate.h, reactor/block_rows.h); the formulas and their operation
// order are those of request 'R'. Used only by the benchmarks.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "cases.h"
#include "reactor/block_rows.h"
#include "reactor/slate.h"

namespace bench {

// F(1 .. 25) into f[0 .. 24]. x(position) gives the value at a 1-based
// position of X; u is the pressure unit ratio of the call.
template <class T, class Get>
void reactor_residuals(const ReactorCase& at, const Get& x, double u, T* f) {
  using std::pow;
  using std::sqrt;
  namespace block = hcrkin::reactor;

  auto C = [&](std::int64_t j) -> const T& { return x(at.c(j)); };
  auto V = [&](std::int64_t k) -> const T& { return x(at.v(k)); };
  auto P = [&](std::int64_t i) -> const T& { return x(at.p(i)); };
  auto F = [&](int k) -> T& { return f[k - 1]; };

  T sa(0.0), sn(0.0), l(0.0);
  std::array<T, block::mass_rows.size()> mass;      // M, MH, as mass_rows
  std::array<T, block::content_rows.size()> atoms;  // NS, NN, NC, as content_rows
  mass.fill(T(0.0));
  atoms.fill(T(0.0));
  for (const block::Component& s : block::slate) {
    const std::int64_t j = s.number;
    if (s.aromatic_weight != 0.0) sa = sa + s.aromatic_weight * C(j);
    if (s.cut != block::Cut::gas) l = l + C(j);
    for (std::size_t i = 0; i < block::mass_rows.size(); ++i) {
      if (j >= block::mass_rows[i].first_component) mass[i] = mass[i] + s.molecular_weight * C(j);
    }
    for (std::size_t i = 0; i < block::content_rows.size(); ++i) {
      const int count = s.*block::content_rows[i].atoms;
      if (count != 0) atoms[i] = atoms[i] + static_cast<double>(count) * C(j);
    }
  }
  // The nitrogen weights in the order of their parameters.
  for (int j : block::nitrogen_components) sn = sn + P(block::component(j).nitrogen_weight) * C(j);
  for (std::int64_t y = 0; y < at.extras; ++y) {
    sa = sa + P(block::extra_aromatic_weight(y)) * C(block::extra_component(y));
    sn = sn + P(block::extra_nitrogen_weight(y)) * C(block::extra_component(y));
  }

  const T pressure = x(at.pressure());
  const T g = pow(V(block::liquid_per_pressure) / block::reference_flow, block::flow_exponent);
  const T q = pow(pressure / u, block::pressure_exponent);
  const T& c4 = C(block::hydrogen);
  const T root = sqrt(c4);
  const T tenth = pow(c4, 0.1);
  for (const block::InhibitionFactor& factor : block::inhibition_factors) {
    const int k = factor.variable;
    const int t = factor.first_term;
    const T s = V(t) + V(t + 1) + V(t + 2);
    if (factor.kind == block::Inhibition::root) {
      F(k) = V(k) * g * (s / c4 + 1.0 / root) - 1.0;
    } else {
      F(k) = V(k) * g * (s / c4 + 1.0 / tenth) * q - 4.0;
    }
  }
  F(block::aromatics_sum) = V(block::aromatics_sum) - sa;
  F(block::nitrogen_sum) = V(block::nitrogen_sum) - sn;
  for (const block::AdsorptionTerm& a : block::adsorption_terms) {
    const block::Quantity b = a.adsorbate;
    const T& value = b.kind == block::Quantity::Kind::block ? V(b.index) : C(b.index);
    F(a.variable) = V(a.variable) - P(a.coefficient) * value;
  }
  for (std::size_t i = 0; i < block::mass_rows.size(); ++i) {
    F(block::mass_rows[i].variable) = V(block::mass_rows[i].variable) - mass[i];
  }
  F(block::heavy_percent) =
      V(block::heavy_percent) * V(block::liquid_mass) - block::percent * V(block::heavy_mass);
  for (std::size_t i = 0; i < block::content_rows.size(); ++i) {
    const block::ContentRow& c = block::content_rows[i];
    F(c.variable) = V(c.variable) * V(block::liquid_mass) - c.factor * atoms[i];
  }
  F(block::liquid_per_pressure) = V(block::liquid_per_pressure) * pressure / u - l;
}

}  // namespace bench
