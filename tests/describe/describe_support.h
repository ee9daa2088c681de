// Helpers for checking the description against the library: the host arrays
// of one call of each equation callback on a layout with the callback's
// blocks at distinct offsets and decoys between them, and comparisons of
// outputs bit for bit.
#pragma once

#include <hcrkin/hcrkin.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "description.h"
#include "support.h"

namespace hcrkin::test {

inline const describe::Description& described() { return describe::description(); }

// A change to any finite value that no rounding can absorb.
inline double perturbed(double v) { return v * 1.5 + 0.25; }

// The 1-based numbers of the entries that differ bitwise.
inline std::vector<int> changed_entries(const std::vector<double>& a,
                                        const std::vector<double>& b) {
  std::vector<int> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!same_bits(a[i], b[i])) out.push_back(static_cast<int>(i + 1));
  }
  return out;
}

// Every output array of an equation callback, and X, so that two calls can
// be compared as a whole.
struct CallbackArrays {
  std::vector<std::int64_t> r = std::vector<std::int64_t>(20, 1);
  std::vector<double> x;
  std::vector<double> f = sentinel_doubles(32);
  std::vector<double> jval = sentinel_doubles(600);
  std::vector<std::int64_t> irow = sentinel_ints(600);
  std::vector<std::int64_t> jcol = sentinel_ints(600);
  std::int64_t nz = sentinel_int;

  bool same_outputs(const CallbackArrays& o) const {
    return same_bits(x, o.x) && same_bits(f, o.f) && same_bits(jval, o.jval) && irow == o.irow &&
           jcol == o.jcol && nz == o.nz;
  }
  // r(k): the index-record entry k (1-based).
  std::int64_t& rec(int k) { return r[static_cast<std::size_t>(k - 1)]; }
  double& at(std::int64_t position) { return x[static_cast<std::size_t>(position - 1)]; }
};

// The arguments of a rate-equation call besides the arrays.
struct RateArguments {
  std::int64_t irxn = 1;
  std::int64_t lrev = 0;
  std::int64_t lrevr = 0;
  std::int64_t icomp[2] = {5, 7};
  double rpar[2] = {0.0, 1.7};
  std::int64_t iprod[1] = {9};
};

// One call of an equation callback through its export, with null pointers at
// every position the description marks as unused (so that a read of one is
// a crash, not a quiet success).
void call_callback(const std::string& name, char request, CallbackArrays& a, std::int64_t n = 97,
                   RateArguments* rate = nullptr);

// A layout for the callback: X of `size` doubles, every entry drawn from a
// fixed generator in [0.5, 2.5] (positive, so that every power and logarithm
// is defined), and the described index-record entries pointing at distinct
// blocks; every other entry points at a decoy position.
CallbackArrays layout_for(const std::string& name, std::int64_t n = 97);

// The position in X of a described variable of an equation callback, for
// pattern instance y; 0 when its position depends on arguments other than R.
std::int64_t position_of(const describe::Variable& v, CallbackArrays& a, std::int64_t y = 0);

}  // namespace hcrkin::test
