// The host's side of QW_HCR_UKINRATE calls in the unit tests: where a host
// keeps the rate equation's variables, the host logicals it may pass, and a
// sentinel-filled call record.
#pragma once

#include <hcrkin/hcrkin.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace hcrkin::test::rate {

// The rate equation's variables lie in blocks at distinct offsets of a
// larger X, so that an index slip reads a variable of another block (or an
// unused slot holding a sentinel NaN).
namespace layout {
constexpr std::int64_t size = 240;        // X(1..240)
constexpr std::int64_t components = 41;   // R(3): C(1) at X(41), room for 40 components
constexpr std::int64_t multiplier = 9;    // R(5): A
constexpr std::int64_t equilibrium = 17;  // R(6): K
constexpr std::int64_t factors = 101;     // R(7): the four group factors at X(101..104)
constexpr std::int64_t parameters = 150;  // R(8): the twelve exponents at X(162..173)
}  // namespace layout

// Component numbers of the reaction under test: C(a1) at X(43), C(a2) at
// X(47), C(b) at X(52).
constexpr std::int64_t a1 = 3;
constexpr std::int64_t a2 = 7;
constexpr std::int64_t b = 12;
constexpr std::int64_t position_of(std::int64_t component) {
  return layout::components + component - 1;
}

// A host logical of eight bytes, given byte by byte. Only the lowest bit of
// the first byte decides its truth.
using Logical = std::array<unsigned char, 8>;

struct FlagPattern {
  std::string name;
  Logical bytes;
  bool truth;
};

inline const std::vector<FlagPattern>& flag_patterns() {
  static const std::vector<FlagPattern> patterns = {
      {"0", {0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"1", {1, 0, 0, 0, 0, 0, 0, 0}, true},
      {"2", {2, 0, 0, 0, 0, 0, 0, 0}, false},
      {"all bits set", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
      {"-2", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
  };
  return patterns;
}

inline Logical logical(bool truth) {
  Logical bytes{};
  bytes[0] = truth ? 1 : 0;
  return bytes;
}

// The host's arrays for one call. Entries of R that the rate equation does
// not read hold a sentinel far outside X.
struct RateCall {
  std::vector<std::int64_t> r = sentinel_ints(12);
  std::vector<double> x = sentinel_doubles(layout::size);
  std::int64_t irxn = 1;
  Logical lrev = logical(false);
  Logical lrevr = logical(false);
  std::vector<std::int64_t> icomp = {a1, a2};
  std::vector<double> rpar = {sentinel_double(), 4.5};  // RPAR(2) = q
  std::vector<std::int64_t> iprod = {b};
  std::vector<double> f = sentinel_doubles(3);
  std::vector<double> jval = sentinel_doubles(10);
  std::vector<std::int64_t> jcol = sentinel_ints(10);
  std::int64_t nz = sentinel_int;

  RateCall() {
    r[2] = layout::components;
    r[4] = layout::multiplier;
    r[5] = layout::equilibrium;
    r[6] = layout::factors;
    r[7] = layout::parameters;
  }

  void set_flags(bool rev, bool revr) {
    lrev = logical(rev);
    lrevr = logical(revr);
  }

  void call(char request) {
    QW_HCR_UKINRATE(&request, nullptr, nullptr, nullptr, &irxn, lrev.data(), lrevr.data(), nullptr,
                    icomp.data(), rpar.data(), nullptr, iprod.data(), nullptr, r.data(), x.data(),
                    f.data(), jval.data(), &nz, jcol.data());
  }

  double& at(std::int64_t position) { return x[static_cast<std::size_t>(position - 1)]; }
  double& c(std::int64_t component) { return at(position_of(component)); }
  double& q() { return rpar[1]; }

  // The first NZ entries of the structure and value lists.
  std::vector<std::int64_t> columns() const {
    return {jcol.begin(), jcol.begin() + static_cast<std::ptrdiff_t>(nz)};
  }
  std::vector<double> values() const {
    return {jval.begin(), jval.begin() + static_cast<std::ptrdiff_t>(nz)};
  }
};

// A point where every rate is an exact small number: C(a2) = 4 and the
// exponents at R(8)+12 .. R(8)+23 are 0.5, 1.0, .., 6.0, so that C(a2)^p is
// 2, 4, .., 4096; k = 2, 3, 5, 7 for the four group factors, A = 3,
// C(a1) = 5, C(b) = 64, K = 0.25, q = 4.5. Every other slot of X holds the
// sentinel, so that a wrong position turns the result into NaN.
inline RateCall hand_call(std::int64_t reaction) {
  RateCall call;
  call.irxn = reaction;
  call.c(a1) = 5.0;
  call.c(a2) = 4.0;
  call.c(b) = 64.0;
  call.at(layout::multiplier) = 3.0;
  call.at(layout::equilibrium) = 0.25;
  const double factors[] = {2.0, 3.0, 5.0, 7.0};
  for (std::int64_t g = 0; g < 4; ++g) call.at(layout::factors + g) = factors[g];
  for (std::int64_t j = 1; j <= 12; ++j) call.at(layout::parameters + 11 + j) = 0.5 * double(j);
  call.q() = 4.5;
  return call;
}

// A random positive point: every slot of X in [0.5, 2], the exponents in
// [0.2, 2.5], q in [0.5, 3].
inline RateCall random_call(std::int64_t reaction, std::uint64_t seed) {
  RateCall call;
  call.irxn = reaction;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(0.5, 2.0);
  std::uniform_real_distribution<double> exponent(0.2, 2.5);
  std::uniform_real_distribution<double> reverse_exponent(0.5, 3.0);
  for (double& xi : call.x) xi = value(rng);
  for (std::int64_t j = 12; j <= 23; ++j) call.at(layout::parameters + j) = exponent(rng);
  call.q() = reverse_exponent(rng);
  return call;
}

// Reactions 1 to 4 form rate group 1, the only one with a reverse term.
constexpr bool has_reverse_term(std::int64_t reaction) { return reaction >= 1 && reaction <= 4; }

}  // namespace hcrkin::test::rate
