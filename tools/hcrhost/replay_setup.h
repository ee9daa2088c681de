// hcrhost replay, setting up a call: the arrays of one recorded call, filled
// with what the call read and sentinels everywhere else, and the call of the
// export on them.
//
// Each call gets arrays of its own: X holds the recorded values at the
// positions the call read and a sentinel NaN everywhere else, the index
// record the recorded entries (the others point at a sentinel), the output
// arrays the sentinel.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conformance/exports.h"
#include "trace/call.h"

namespace hcrhost::replay {

namespace trace = hcrkin::trace;

// A NaN with a payload no computation produces: an element that still holds
// it after the call was never written; a library that reads one it should
// not gets a NaN.
inline constexpr std::uint64_t sentinel_bits = 0x7ff4dead0000beefULL;
inline double sentinel() { return std::bit_cast<double>(sentinel_bits); }
inline constexpr std::int64_t sentinel_int = -0x5eed5eed;

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The host data handed to the reactor block as arguments 12 to 14: three
// distinct addresses, so that each service call shows which one it got.
void* host_token(int position);
// Which of them an address is: null, one of the three, or another address.
trace::Pointer classify(const void* p);

// The arrays and scalars of one replayed call. X positions are moved by
// `shift` (position p of the trace is element q = p - shift of x, 1-based),
// so that x spans only the positions the call uses, with a guard of
// sentinels on either side that the index-record entries the call did not
// read point into.
struct Arrays {
  std::int64_t shift = 0;
  std::vector<double> x;  // X, or XM for a user model (not moved)
  std::vector<std::int64_t> r;
  std::vector<double> f;
  std::vector<double> jval;
  std::vector<std::int64_t> irow;
  std::vector<std::int64_t> jcol;
  std::int64_t nz = sentinel_int;
  std::int64_t n = sentinel_int;
  std::int64_t irxn = sentinel_int;
  std::int64_t iflag = sentinel_int;
  std::array<unsigned char, 8> lrev{};
  std::array<unsigned char, 8> lrevr{};
  std::array<std::int64_t, 2> icomp{sentinel_int, sentinel_int};
  std::array<std::int64_t, 1> iprod{sentinel_int};
  std::array<double, 2> rpar{sentinel(), sentinel()};
  std::array<char, 8> request{};
  // Which of the reactor block's host arguments 12, 13, 14 the recorded host
  // passed as NULL.
  std::array<bool, 3> host_null{};

  double* element(std::int64_t position) {
    return &x[static_cast<std::size_t>(position - shift - 1)];
  }
};

// Sets up the arrays of a recorded call; an explanation when it cannot be
// replayed.
std::optional<std::string> prepare(const trace::Call& c, Arrays& a);

// Calls the export the record names with the prepared arrays; false when the
// library lacks it.
bool invoke(const hcrkin::conformance::Exports& e, const trace::Call& c, Arrays& a);

}  // namespace hcrhost::replay
