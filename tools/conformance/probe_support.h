// Small helpers of the checks: host arrays pre-filled with sentinels, so that
// a write a request must not make is seen, and number formatting for the
// report's figures.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace hcrkin::conformance {

// A NaN with a payload no arithmetic produces: a slot that still holds it was
// never written.
inline double sentinel_double() {
  return std::bit_cast<double>(std::uint64_t{0x7ff4dead0000beefULL});
}
inline constexpr std::int64_t kSentinelInt = -0x5eed5eed;

inline bool is_sentinel(double v) {
  return std::bit_cast<std::uint64_t>(v) == 0x7ff4dead0000beefULL;
}

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

inline std::string format_number(double v, const char* format = "%.3g") {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

inline std::string format_error(double v) { return format_number(v, "%.2e"); }

// The first index in [from, to) whose slot differs from its sentinel, or -1.
inline std::int64_t first_written(const std::vector<double>& v, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < v.size(); ++i) {
    if (!is_sentinel(v[i])) return static_cast<std::int64_t>(i);
  }
  return -1;
}
inline std::int64_t first_written(const std::vector<std::int64_t>& v, std::size_t from,
                                  std::size_t to) {
  for (std::size_t i = from; i < to && i < v.size(); ++i) {
    if (v[i] != kSentinelInt) return static_cast<std::int64_t>(i);
  }
  return -1;
}
// The first index in [from, to) whose slot still holds its sentinel, or -1.
inline std::int64_t first_unwritten(const std::vector<double>& v, std::size_t from,
                                    std::size_t to) {
  for (std::size_t i = from; i < to && i < v.size(); ++i) {
    if (is_sentinel(v[i])) return static_cast<std::int64_t>(i);
  }
  return -1;
}
inline std::int64_t first_unwritten(const std::vector<std::int64_t>& v, std::size_t from,
                                    std::size_t to) {
  for (std::size_t i = from; i < to && i < v.size(); ++i) {
    if (v[i] == kSentinelInt) return static_cast<std::int64_t>(i);
  }
  return -1;
}

}  // namespace hcrkin::conformance
