// The reactor block's 25 residuals written once more, as a template over the
// scalar type, so that automatic-differentiation libraries can differentiate
// the same function that request 'R' evaluates. The component coefficients
// come from the library's own slate table; the formulas and their operation
// order are those of request 'R'. Used only by the benchmarks.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "cases.h"
#include "reactor/slate.h"

namespace bench {

// The adsorption terms F(k) = V(k) - P(i) * b(k): which parameter weighs
// which adsorbing quantity, b a block variable (V) or a component flow (C).
struct AdsorptionTerm {
  int row;
  int parameter;
  char kind;
  int index;
};

// clang-format off
inline constexpr std::array<AdsorptionTerm, 12> adsorption_terms{{
    { 7,  1, 'V', 6}, { 8,  2, 'C', 2}, { 9,  3, 'V', 5}, {10,  4, 'V', 6},
    {11,  5, 'V', 5}, {12,  6, 'C', 3}, {13,  7, 'C', 3}, {14,  8, 'V', 6},
    {15,  9, 'V', 5}, {16, 10, 'C', 3}, {17, 11, 'V', 6}, {18, 12, 'V', 5},
}};
// clang-format on

// F(1 .. 25) into f[0 .. 24]. x(position) gives the value at a 1-based
// position of X; u is the pressure unit ratio of the call.
template <class T, class Get>
void reactor_residuals(const ReactorCase& at, const Get& x, double u, T* f) {
  using std::pow;
  using std::sqrt;
  namespace slate = hcrkin::reactor;

  auto C = [&](std::int64_t j) -> const T& { return x(at.c(j)); };
  auto V = [&](std::int64_t k) -> const T& { return x(at.v(k)); };
  auto P = [&](std::int64_t i) -> const T& { return x(at.p(i)); };

  T sa(0.0), sn(0.0), l(0.0), m(0.0), mh(0.0), ns(0.0), nn(0.0), nc(0.0);
  for (const slate::Component& s : slate::slate) {
    const std::int64_t j = s.number;
    if (s.aromatic_weight != 0.0) sa = sa + s.aromatic_weight * C(j);
    if (s.cut != slate::Cut::gas) {
      l = l + C(j);
      m = m + s.molecular_weight * C(j);
    }
    if (s.cut == slate::Cut::heavy) mh = mh + s.molecular_weight * C(j);
    if (s.sulfur_atoms != 0) ns = ns + static_cast<double>(s.sulfur_atoms) * C(j);
    if (s.nitrogen_atoms != 0) nn = nn + static_cast<double>(s.nitrogen_atoms) * C(j);
    if (s.aromatic_carbons != 0) nc = nc + static_cast<double>(s.aromatic_carbons) * C(j);
  }
  // The nitrogen weights P(25) .. P(34) in the order of their parameters.
  for (int i = 25; i <= 34; ++i) {
    for (const slate::Component& s : slate::slate) {
      if (s.nitrogen_weight == i) sn = sn + P(i) * C(s.number);
    }
  }
  for (std::int64_t y = 0; y < at.extras; ++y) {
    sa = sa + P(35 + 2 * y) * C(98 + y);
    sn = sn + P(36 + 2 * y) * C(98 + y);
  }

  const T pressure = x(at.pressure());
  const T g = pow(V(25) / 0.063, 0.9);
  const T q = pow(pressure / u, 1.3);
  const T root = sqrt(C(4));
  const T tenth = pow(C(4), 0.1);
  f[0] = V(1) * g * ((V(10) + V(11) + V(12)) / C(4) + 1.0 / root) - 1.0;
  f[1] = V(2) * g * ((V(7) + V(8) + V(9)) / C(4) + 1.0 / tenth) * q - 4.0;
  f[2] = V(3) * g * ((V(13) + V(14) + V(15)) / C(4) + 1.0 / root) - 1.0;
  f[3] = V(4) * g * ((V(16) + V(17) + V(18)) / C(4) + 1.0 / tenth) * q - 4.0;
  f[4] = V(5) - sa;
  f[5] = V(6) - sn;
  for (const AdsorptionTerm& t : adsorption_terms) {
    const T& b = t.kind == 'V' ? V(t.index) : C(t.index);
    f[t.row - 1] = V(t.row) - P(t.parameter) * b;
  }
  f[18] = V(19) - m;
  f[19] = V(20) - mh;
  f[20] = V(21) * V(19) - 100.0 * V(20);
  f[21] = V(22) * V(19) - 3206.0 * ns;
  f[22] = V(23) * V(19) - 14006700.0 * nn;
  f[23] = V(24) * V(19) - 1201.1 * nc;
  f[24] = V(25) * pressure / u - l;
}

}  // namespace bench
