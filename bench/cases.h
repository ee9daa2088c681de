// Host-side arrays for one call of each export, filled with a plausible
// operating point: the variable vector, the index record and output arrays
// large enough for every answer, laid out as a host would lay them out.
#pragma once

#include <cstdint>
#include <vector>

#include "reactor/block_rows.h"

namespace bench {

// The reactor block's equations F(1 .. 25), one per block variable.
inline constexpr int equation_count = hcrkin::reactor::equation_count;

// The reactor block and the rate equation share one variable vector and one
// index record, as in a flowsheet:
//   X(1)                  PR, bar (the quiet host's U is 0.980665 bar per kg/cm2)
//   X(2 .. N+1)           C(1 .. N), component flows
//   X(N+2 .. N+26)        V(1 .. 25), block variables, from 'I' then moved off
//                         the solution so that the residuals are not zero
//   X(N+27 .. N+60+2E)    P(1 .. 34+2E), block parameters; P(13 .. 24) are
//                         the rate exponents
//   then A and K of the rate equation.
struct ReactorCase {
  explicit ReactorCase(std::int64_t component_count);

  std::int64_t n;
  std::int64_t extras;  // E
  std::vector<std::int64_t> r;
  std::vector<double> x;
  std::vector<double> f;
  std::vector<double> jval;
  std::int64_t nz = 0;
  std::vector<std::int64_t> irow;
  std::vector<std::int64_t> jcol;

  std::int64_t entry_count() const { return hcrkin::reactor::entry_count(extras); }
  std::int64_t pressure() const { return r[1]; }
  std::int64_t c(std::int64_t j) const { return r[2] + j - 1; }
  std::int64_t v(std::int64_t k) const { return r[6] + k - 1; }
  std::int64_t p(std::int64_t i) const { return r[7] + i - 1; }
  double& at(std::int64_t position) { return x[static_cast<std::size_t>(position - 1)]; }
  double at(std::int64_t position) const { return x[static_cast<std::size_t>(position - 1)]; }

  // One call of QW_HCR_UKINGEQN with this request byte.
  void call(char request);
  // One call of QW_HCR_UKINGEQN on another variable vector of the same
  // layout, residuals into f.
  void residuals_at(double* other_x, double* other_f);
};

// One rate equation: reaction number, flags and component numbers.
struct RateCase {
  RateCase(std::int64_t reaction, bool reversible);

  ReactorCase block;
  std::int64_t irxn;
  std::int64_t lrev;
  std::int64_t lrevr;
  std::int64_t icomp[2];
  double rpar[2];
  std::int64_t iprod[1];
  double f[1] = {0.0};
  double jval[7] = {};
  std::int64_t jcol[7] = {};
  std::int64_t nz = 0;

  void call(char request);
};

// The two relations on a small variable vector.
struct RelationCase {
  RelationCase();

  std::int64_t r[12];
  double x[12];
  double f[1] = {0.0};
  double jval[3] = {};
  std::int64_t irow[3] = {};
  std::int64_t jcol[3] = {};
  std::int64_t nz = 0;

  void equality(char request);
  void product(char request);
};

// The two user models, with inputs at which every residual is finite.
struct ModelCase {
  ModelCase();

  std::vector<double> deactc_inputs;    // XM(1 .. 45)
  std::vector<double> hcrltend_inputs;  // XM(1 .. 206)
  std::vector<double> fm;               // FM(1 .. 98)
  std::int64_t iflag = 0;

  void deactc(std::int64_t flag);
  void hcrltend(std::int64_t flag);
};

}  // namespace bench
