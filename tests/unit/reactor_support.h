// Test helpers for the reactor block: one call's host arrays, with the
// block's four groups (parameters, block variables, pressure, component
// flows) at distinct offsets of a larger X, in an order unlike the index
// record's, with gaps between them that no equation may read.
#pragma once

#include <hcrkin/hcrkin.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "derivative_check.h"
#include "support.h"

namespace hcrkin::test {

inline constexpr std::int64_t slate_components = 97;
inline constexpr std::int64_t block_equations = 25;

inline std::int64_t extra_count(std::int64_t n) {
  return n > slate_components ? n - slate_components : 0;
}
inline std::int64_t listing_size(std::int64_t n) { return 453 + 4 * extra_count(n); }

// The aromatic components in listing order, with the values that rows 5 and
// 24 of the Jacobian hold for them, as the block's description lists them.
struct DescribedAromatic {
  std::int64_t component;
  double row5;
  double row24;
};
// clang-format off
inline const std::vector<DescribedAromatic> described_aromatics = {
    {12, -0.5, -7206.599999999999},
    {15, -0.5, -7206.599999999999},
    {16, -0.5, -4804.4},
    {21, -1, -4804.4},
    {22, -1, -7206.599999999999},
    {25, -1.5, -7206.599999999999},
    {28, -2, -7206.599999999999},
    {29, -2, -9608.8},
    {30, -2.25, -7206.599999999999},
    {31, -3, -10809.9},
    {32, -2.25, -7206.599999999999},
    {34, -3, -9608.8},
    {36, -1.75, -7206.599999999999},
    {38, -3, -9608.8},
    {41, -2.25, -7206.599999999999},
    {42, -3, -12011},
    {43, -2.75, -7206.599999999999},
    {45, -3.5, -12011},
    {47, -1.75, -7206.599999999999},
    {48, -3.5, -14413.199999999999},
    {51, -2.25, -7206.599999999999},
    {52, -2.75, -9608.8},
    {53, -3, -12011},
    {54, -2.75, -7206.599999999999},
    {56, -2, -7206.599999999999},
    {57, -3.5, -14413.199999999999},
    {61, -3.5, -12011},
    {62, -2.5, -7206.599999999999},
    {63, -3.5, -14413.199999999999},
    {64, -3.5, -12011},
    {65, -3, -7206.599999999999},
    {67, -3.5, -7206.599999999999},
    {68, -4, -12011},
    {69, -4, -14413.199999999999},
    {70, -4, -14413.199999999999},
    {71, -4, -16815.399999999998},
    {72, -4, -9608.8},
    {73, -4, -7206.599999999999},
    {75, -4, -14413.199999999999},
    {76, -4, -15614.3},
    {77, -4, -14413.199999999999},
    {78, -4, -21619.8},
    {81, -2, -7206.599999999999},
    {85, -2.5, -7206.599999999999},
    {86, -4, -12011},
    {87, -3.5, -12011},
    {88, -4, -12011},
    {89, -3, -7206.599999999999},
    {90, -3.5, -7206.599999999999},
    {91, -4, -12011},
    {92, -3.5, -14413.199999999999},
    {93, -4, -12011},
    {94, -4, -16815.399999999998},
    {95, -4, -21619.8},
    {96, -4, -24022},
    {97, -4, -19217.6},
};
// clang-format on

inline const std::vector<std::int64_t> described_sulfur = {16, 24, 29, 32, 34, 37, 52,
                                                           57, 72, 74, 75, 88, 97};
inline const std::vector<std::int64_t> described_nitrogen = {17, 21, 30, 31, 38,
                                                             73, 76, 77, 86, 96};

struct ReactorCase {
  explicit ReactorCase(std::int64_t components) : n(components) {
    const std::int64_t extras = extra_count(n);
    const std::int64_t params = 34 + 2 * extras;
    const std::int64_t flows = std::max(n, slate_components);
    // X: gap 6, P, gap 5, V, gap 3, PR, gap 4, C, gap 6.
    p_at = 7;
    v_at = p_at + params + 5;
    pr_at = v_at + block_equations + 3;
    c_at = pr_at + 1 + 4;
    const std::int64_t size = c_at + flows + 6;
    x.assign(static_cast<std::size_t>(size), 0.0);
    // The entries the block must not read point into the gaps, so that a
    // wrong entry reads a value no derivative is listed for.
    r = {1, pr_at, c_at, 2, 3, 4, v_at, p_at, 5, 6, v_at - 1, v_at - 2, size, size - 1};
    f = sentinel_doubles(block_equations + 5);
    const auto entries = static_cast<std::size_t>(listing_size(n) + 5);
    jval = sentinel_doubles(entries);
    irow = sentinel_ints(entries);
    jcol = sentinel_ints(entries);
  }

  std::int64_t n;
  std::int64_t pr_at, c_at, v_at, p_at;  // R(2), R(3), R(7), R(8)
  std::vector<std::int64_t> r;
  std::vector<double> x;
  std::vector<double> f, jval;
  std::vector<std::int64_t> irow, jcol;
  std::int64_t nz = sentinel_int;
  // Host data: three distinct objects whose addresses the block forwards.
  int host12 = 12, host13 = 13, host14 = 14;

  // Positions in X (1-based) and the values there.
  std::int64_t c(std::int64_t j) const { return c_at + j - 1; }
  std::int64_t v(std::int64_t k) const { return v_at + k - 1; }
  std::int64_t p(std::int64_t i) const { return p_at + i - 1; }
  double& at(std::int64_t position) { return x[static_cast<std::size_t>(position - 1)]; }
  double& C(std::int64_t j) { return at(c(j)); }
  double& V(std::int64_t k) { return at(v(k)); }
  double& P(std::int64_t i) { return at(p(i)); }
  double& PR() { return at(pr_at); }
  double F(std::int64_t k) const { return f[static_cast<std::size_t>(k - 1)]; }

  void call(char request) { call(request, x.data()); }
  void call(char request, double* x_data) {
    QW_HCR_UKINGEQN(&request, nullptr, &n, r.data(), x_data, nullptr, f.data(), jval.data(), &nz,
                    irow.data(), jcol.data(), &host12, &host13, &host14);
  }

  // Positive values everywhere, gaps included, from a fixed seed; the
  // pressure near 100 host units.
  void fill_random(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> d(0.5, 2.0);
    for (double& value : x) value = d(rng);
    PR() = 50.0 * d(rng);
  }

  // A random point on the scale of a solution: random flows, parameters and
  // pressure, the block variables from 'I', then every value moved by up to
  // 25 %. (At a purely random point the content rows' residuals are some
  // 10^8 times their slopes, and finite differences drown in rounding.)
  void fill_near_solution(std::uint64_t seed) {
    fill_random(seed);
    call('I');
    std::mt19937_64 rng(seed + 1000);
    std::uniform_real_distribution<double> d(0.8, 1.25);
    for (double& value : x) value *= d(rng);
    f = sentinel_doubles(f.size());
  }

  // The listing of 'S' and the values of 'J' at the current X.
  conformance::SparseJacobian jacobian() {
    call('S');
    const auto count = static_cast<std::size_t>(nz);
    conformance::SparseJacobian jac{
        {irow.begin(), irow.begin() + count}, {jcol.begin(), jcol.begin() + count}, {}};
    call('J');
    jac.values.assign(jval.begin(), jval.begin() + count);
    return jac;
  }

  // 'R' at another X, on a copy of this case.
  conformance::ResidualFunction residual_function() const {
    return [self = *this](const std::vector<double>& at_x, std::vector<double>& out) mutable {
      self.x = at_x;
      self.call('R');
      std::copy(self.f.begin(), self.f.begin() + block_equations, out.begin());
    };
  }

  // Every column of X, 1-based.
  std::vector<std::int64_t> all_columns() const {
    std::vector<std::int64_t> cols(x.size());
    for (std::size_t i = 0; i < cols.size(); ++i) cols[i] = static_cast<std::int64_t>(i + 1);
    return cols;
  }
};

// One entry of the listing as described: its row and column and, where the
// description gives the value as a constant or one element of X (over U),
// that value; NaN where it depends on the powers of rows 1 to 4 or is a
// molecular weight.
struct ExpectedEntry {
  std::int64_t row;
  std::int64_t col;
  double value;
};

inline std::vector<ExpectedEntry> expected_listing(ReactorCase& k, double u) {
  const double unknown = std::numeric_limits<double>::quiet_NaN();
  const std::int64_t extras = extra_count(k.n);
  std::vector<ExpectedEntry> out;
  const auto add = [&](std::int64_t row, std::int64_t col, double value) {
    out.push_back({row, col, value});
  };

  // Rows 1 to 4: the factor, its three adsorption terms, C(4), PR (rows 2
  // and 4 only), V(25).
  const struct {
    std::int64_t row, first_term;
    bool pressure;
  } factors[] = {{1, 10, false}, {2, 7, true}, {3, 13, false}, {4, 16, true}};
  for (const auto& f : factors) {
    add(f.row, k.v(f.row), unknown);
    for (std::int64_t t = 0; t < 3; ++t) add(f.row, k.v(f.first_term + t), unknown);
    add(f.row, k.c(4), unknown);
    if (f.pressure) add(f.row, k.pr_at, unknown);
    add(f.row, k.v(25), unknown);
  }

  // Row 5: V(5), the aromatic components, the extra pairs.
  add(5, k.v(5), 1.0);
  for (const auto& a : described_aromatics) add(5, k.c(a.component), a.row5);
  for (std::int64_t y = 0; y < extras; ++y) {
    add(5, k.p(35 + 2 * y), -k.C(98 + y));
    add(5, k.c(98 + y), -k.P(35 + 2 * y));
  }

  // Row 6: V(6), the nitrogen pairs, the extra pairs.
  add(6, k.v(6), 1.0);
  for (std::size_t i = 0; i < described_nitrogen.size(); ++i) {
    const std::int64_t param = 25 + static_cast<std::int64_t>(i);
    add(6, k.p(param), -k.C(described_nitrogen[i]));
    add(6, k.c(described_nitrogen[i]), -k.P(param));
  }
  for (std::int64_t y = 0; y < extras; ++y) {
    add(6, k.p(36 + 2 * y), -k.C(98 + y));
    add(6, k.c(98 + y), -k.P(36 + 2 * y));
  }

  // Rows 7 to 18: V(k), P(i), b(k).
  const struct {
    std::int64_t row, param;
    char kind;
    std::int64_t index;
  } terms[] = {{7, 1, 'V', 6},  {8, 2, 'C', 2},   {9, 3, 'V', 5},   {10, 4, 'V', 6},
               {11, 5, 'V', 5}, {12, 6, 'C', 3},  {13, 7, 'C', 3},  {14, 8, 'V', 6},
               {15, 9, 'V', 5}, {16, 10, 'C', 3}, {17, 11, 'V', 6}, {18, 12, 'V', 5}};
  for (const auto& t : terms) {
    const std::int64_t b = t.kind == 'V' ? k.v(t.index) : k.c(t.index);
    add(t.row, k.v(t.row), 1.0);
    add(t.row, k.p(t.param), -k.at(b));
    add(t.row, b, -k.P(t.param));
  }

  // Rows 19 and 20: the liquid range 9 to 97 and the heavy range 55 to 97.
  add(19, k.v(19), 1.0);
  for (std::int64_t j = 9; j <= 97; ++j) add(19, k.c(j), unknown);
  add(20, k.v(20), 1.0);
  for (std::int64_t j = 55; j <= 97; ++j) add(20, k.c(j), unknown);

  // Rows 21 to 24: V(k) holds V(19), V(19) holds V(k), then the content.
  const auto product_pair = [&](std::int64_t row) {
    add(row, k.v(row), k.V(19));
    add(row, k.v(19), k.V(row));
  };
  product_pair(21);
  add(21, k.v(20), -100.0);
  product_pair(22);
  for (std::int64_t j : described_sulfur) add(22, k.c(j), j == 97 ? -6412.0 : -3206.0);
  product_pair(23);
  for (std::int64_t j : described_nitrogen) add(23, k.c(j), -14006700.0);
  product_pair(24);
  for (const auto& a : described_aromatics) add(24, k.c(a.component), a.row24);

  // Row 25: V(25), PR, the liquid range.
  add(25, k.v(25), k.PR() / u);
  add(25, k.pr_at, k.V(25) / u);
  for (std::int64_t j = 9; j <= 97; ++j) add(25, k.c(j), -1.0);
  return out;
}

// A fixture with a non-trivial pressure unit: U = 1 / (A2 / A1) host units
// per kg/cm2.
class ReactorTest : public HostFixture {
 protected:
  static constexpr double a1 = 0.980665;
  static constexpr double a2 = 1.0;
  static double u() { return 1.0 / (a2 / a1); }
  void SetUp() override {
    HostFixture::SetUp();
    host().set_pressure_ratio(a1, a2);
  }
};

}  // namespace hcrkin::test
