// Host-owned arrays for fuzzing: heap blocks of exactly the size the export
// may use, so that AddressSanitizer reports a single element too far, plus
// the fill patterns and bit-exact comparisons of the ownership checks.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace hcrkin::fuzz {

// A property violation: print it and abort, so that libFuzzer keeps the
// input as a crash artifact.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\nhcrkin fuzz property violated: %s (%s:%d)\n", what, file, line);
  std::abort();
}

#define HCRKIN_FUZZ_CHECK(cond)                                   \
  do {                                                            \
    if (!(cond)) ::hcrkin::fuzz::fail(#cond, __FILE__, __LINE__); \
  } while (0)

// Two fill patterns for output arrays. A slot that the export must write has
// the same bits after a call on either fill; a slot it must not write keeps
// its fill.
struct Fill {
  std::uint64_t real_bits;
  std::int64_t integer;
  double real() const { return std::bit_cast<double>(real_bits); }
};
inline constexpr Fill fill_a{0x7ff4dead0000beefULL, -0x5eed5eed};
inline constexpr Fill fill_b{0xfff1beef0000deadULL, 0x7eed0001};

// Exactly n elements on the heap (n may be 0: every access is then reported).
template <class T>
class HostArray {
 public:
  explicit HostArray(std::size_t n) : data_(new T[n]), size_(n) {}
  HostArray(const std::vector<T>& values) : HostArray(values.size()) {
    if (size_ != 0) std::memcpy(data_.get(), values.data(), size_ * sizeof(T));
  }
  T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  void fill(T v) {
    for (std::size_t i = 0; i < size_; ++i) data_[i] = v;
  }
  std::vector<T> values() const { return std::vector<T>(data_.get(), data_.get() + size_); }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_;
};

inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Every element from index `from` (0-based) on holds the fill.
inline bool untouched(const std::vector<double>& v, std::size_t from, const Fill& fill) {
  for (std::size_t i = from; i < v.size(); ++i) {
    if (!same_bits(v[i], fill.real())) return false;
  }
  return true;
}
inline bool untouched(const std::vector<std::int64_t>& v, std::size_t from, const Fill& fill) {
  for (std::size_t i = from; i < v.size(); ++i) {
    if (v[i] != fill.integer) return false;
  }
  return true;
}

// The first n elements of two arrays have the same bits.
template <class T>
bool same_prefix(const std::vector<T>& a, const std::vector<T>& b, std::size_t n) {
  return a.size() >= n && b.size() >= n &&
         (n == 0 || std::memcmp(a.data(), b.data(), n * sizeof(T)) == 0);
}

}  // namespace hcrkin::fuzz
