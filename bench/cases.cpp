/*
 * Builds repeatable inputs for the library's routines and wraps each routine in a short call that
 * passes the stored arrays. Index arrays such as r hold 1-based positions into x, while the C++
 * vectors are 0-based, so R(k) is r[k - 1]. Constructors fill everything with fixed formulas,
 * which gives each run the same numbers. The reactor case also calls the library once while it is
 * built, to get starting values, and the rate case contains a whole reactor case to supply its r
 * and x.
 */
#include "cases.h"

#include <hcrkin/hcrkin.h>

#include <algorithm>

#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "rates/rate_groups.h"
#include "reactor/slate.h"

namespace bench {
namespace {

// Deterministic, positive, not too regular.
double spread(std::int64_t i, double low, double high) {
  // 37 and 101 share no factor, so 101 consecutive i give 101 different values of t from 0 to 1.
  // For i = 3, 111 % 101 = 10 and t = 0.1, so spread(3, 0.2, 1.0) is 0.28.
  const double t = static_cast<double>((i * 37) % 101) / 100.0;
  return low + (high - low) * t;
}

}  // namespace

ReactorCase::ReactorCase(std::int64_t component_count)
    : n(component_count), extras(hcrkin::reactor::extra_count(component_count)) {
  const std::int64_t params = hcrkin::reactor::parameter_count(extras);
  r.assign(14, 0);
  r[1] = 1;                       // R(2): PR
  r[2] = 2;                       // R(3): C(1)
  // The blocks follow each other without gaps: for n = 97, C fills positions 2 to 98, V 99 to 123,
  // and P starts at 124.
  r[6] = 2 + n;                   // R(7): V(1)
  r[7] = 2 + n + equation_count;  // R(8): P(1)
  r[4] = r[7] + params;           // R(5): A of the rate equation
  r[5] = r[4] + 1;                // R(6): K of the rate equation
  // K has the last position, so its index is also the length of x.
  x.assign(static_cast<std::size_t>(r[5]), 0.0);

  at(pressure()) = 150.0;
  for (std::int64_t j = 1; j <= n; ++j) at(c(j)) = spread(j, 0.2, 1.0);
  // Has to follow the loop above, which would overwrite it.
  at(c(4)) = 45.0;  // hydrogen, in excess
  for (std::int64_t i = 1; i <= params; ++i) at(p(i)) = spread(i, 0.05, 0.4);
  // The rate exponents.
  const hcrkin::rates::OffsetRange exponents = hcrkin::rates::exponent_offsets();
  // The offsets count from 0 and include both ends, while p(i) counts from 1, hence the + 1 on
  // each bound.
  for (std::int64_t i = exponents.first + 1; i <= exponents.last + 1; ++i) {
    at(p(i)) = spread(i, 0.5, 1.5);
  }
  at(r[4]) = 2.5;
  at(r[5]) = 3.0;

  f.assign(equation_count, 0.0);
  jval.assign(static_cast<std::size_t>(entry_count()), 0.0);
  irow.assign(static_cast<std::size_t>(entry_count()), 0);
  jcol.assign(static_cast<std::size_t>(entry_count()), 0);

  // 'I' must run before the scaling: until then the V positions hold 0, and a product would leave
  // them there. The factors run from 1.001 to 1.025.
  call('I');
  for (std::int64_t k = 1; k <= equation_count; ++k)
    at(v(k)) *= 1.0 + 0.001 * static_cast<double>(k);
}

void ReactorCase::call(char request) {
  QW_HCR_UKINGEQN(&request, nullptr, &n, r.data(), x.data(), nullptr, f.data(), jval.data(), &nz,
                  irow.data(), jcol.data(), nullptr, nullptr, nullptr);
}

void ReactorCase::residuals_at(double* other_x, double* other_f) {
  const char request = 'R';
  // A local count keeps the case's own nz untouched, and the null arrays suffice because only
  // residuals are requested.
  std::int64_t count = 0;
  QW_HCR_UKINGEQN(&request, nullptr, &n, r.data(), other_x, nullptr, other_f, nullptr, &count,
                  nullptr, nullptr, nullptr, nullptr, nullptr);
}

RateCase::RateCase(std::int64_t reaction, bool reversible)
    : block(hcrkin::reactor::slate_size),
      irxn(reaction),
      lrev(reversible ? 1 : 0),
      lrevr(reversible ? 1 : 0),
      icomp{12, 4},
      rpar{0.0, 1.4},
      iprod{22} {}

void RateCase::call(char request) {
  QW_HCR_UKINRATE(&request, nullptr, nullptr, nullptr, &irxn, &lrev, &lrevr, nullptr, icomp, rpar,
                  nullptr, iprod, nullptr, block.r.data(), block.x.data(), f, jval, &nz, jcol);
}

RelationCase::RelationCase() {
  for (int i = 0; i < 12; ++i) {
    // R maps each index to itself, and x rises from 1.5 to 4.25, so all values are positive and
    // distinct.
    r[i] = i + 1;
    x[i] = 1.5 + 0.25 * i;
  }
}

void RelationCase::equality(char request) {
  QW_HCR_UKINCEQN(&request, nullptr, nullptr, nullptr, r, x, nullptr, f, jval, &nz, irow, jcol);
}

void RelationCase::product(char request) {
  QW_HCR_UKINREQN(&request, nullptr, nullptr, nullptr, nullptr, r, x, nullptr, f, jval, &nz, irow,
                  jcol);
}

ModelCase::ModelCase()
    : deactc_inputs(hcrkin::models::deactivation::input_count),
      hcrltend_inputs(hcrkin::models::light_ends::input_count),
      fm(std::max(hcrkin::models::deactivation::residual_count,
                  hcrkin::models::light_ends::fractions),
         0.0) {
  for (std::size_t i = 0; i < deactc_inputs.size(); ++i) {
    deactc_inputs[i] = 1.0 + 0.1 * static_cast<double>(i + 1);
  }
  // Temperatures (K), pressure (Pa), reference temperature and activation
  // energy (cal/mol) of a hydrocracking run.
  for (std::size_t t : {2, 6, 12, 20, 23, 24, 27, 28, 31, 32, 35, 36, 39, 40, 43, 44}) {
    // The list holds 1-based input numbers: input 2 is deactc_inputs[1] and becomes 642. This
    // replaces the general fill above, so it must come later.
    deactc_inputs[t - 1] = 640.0 + static_cast<double>(t);
  }
  deactc_inputs[9 - 1] = 1.5e7;
  deactc_inputs[14 - 1] = 30000.0;
  deactc_inputs[16 - 1] = 0.01;
  for (std::size_t i = 0; i < hcrltend_inputs.size(); ++i) {
    hcrltend_inputs[i] = spread(static_cast<std::int64_t>(i + 1), 0.5, 2.0);
  }
}

void ModelCase::deactc(std::int64_t flag) {
  // Set anew on each call because the model receives a pointer to it, not a copy.
  iflag = flag;
  DEACTC(nullptr, nullptr, deactc_inputs.data(), fm.data(), &iflag);
}

void ModelCase::hcrltend(std::int64_t flag) {
  iflag = flag;
  HCRLTEND(nullptr, nullptr, hcrltend_inputs.data(), fm.data(), &iflag);
}

}  // namespace bench
