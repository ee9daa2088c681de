// Small helpers shared by the unit tests: host arrays pre-filled with a
// sentinel so that any write a request must not make is seen, bit-exact
// comparison, and a fixture that resets the test host.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "testhost.h"

namespace hcrkin::test {

// A NaN with a payload no computation produces: a slot that still holds it
// was never written.
inline double sentinel_double() {
  return std::bit_cast<double>(std::uint64_t{0x7ff4dead0000beefULL});
}
constexpr std::int64_t sentinel_int = -0x5eed5eed;

inline bool is_sentinel(double v) {
  return std::bit_cast<std::uint64_t>(v) == 0x7ff4dead0000beefULL;
}

inline std::vector<double> sentinel_doubles(std::size_t n) {
  return std::vector<double>(n, sentinel_double());
}
inline std::vector<std::int64_t> sentinel_ints(std::size_t n) {
  return std::vector<std::int64_t>(n, sentinel_int);
}

// Bitwise equality of two double arrays (NaN payloads and signed zeros count).
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A host vector of doubles addressed 1-based and bounds-checked, as the user
// models' XM(i) and FM(i).
template <std::size_t Size>
struct Vector1 {
  std::vector<double> v = std::vector<double>(Size, 0.0);
  double& operator()(int i) { return v.at(static_cast<std::size_t>(i - 1)); }
  double operator()(int i) const { return v.at(static_cast<std::size_t>(i - 1)); }
};

// Resets the process-wide test host before and after each test.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override { testhost::host().reset(); }
  void TearDown() override { testhost::host().reset(); }
  testhost::Host& host() { return testhost::host(); }
};

}  // namespace hcrkin::test
