// Decoding of a fuzz input: a plain front-to-back byte reader, so that seed
// files can be written by hand. Reading past the end yields zero bytes; a
// short input is as valid as a long one.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace hcrkin::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  std::uint64_t word() {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= std::uint64_t{byte()} << (8 * i);
    return w;
  }

  bool flag() { return (byte() & 1) != 0; }

  // An integer in [lo, hi] from one byte (two when the range is wider).
  std::int64_t in_range(std::int64_t lo, std::int64_t hi) {
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    std::uint64_t v = byte();
    if (span > 256) v |= std::uint64_t{byte()} << 8;
    return lo + static_cast<std::int64_t>(v % span);
  }

  // Any 64-bit integer, most often a small one.
  std::int64_t integer() {
    const std::uint8_t sel = byte();
    if (sel < 200) return static_cast<std::int64_t>(sel) - 100;
    switch (sel % 4) {
      case 0:
        return std::numeric_limits<std::int64_t>::min();
      case 1:
        return std::numeric_limits<std::int64_t>::max();
      default:
        return static_cast<std::int64_t>(word());
    }
  }

  // A double: one selector byte picks a special value, a small ordinary
  // value, or the raw bits of the next eight bytes (any NaN payload).
  double real() {
    static constexpr double special[] = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.5,
        2.0,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::epsilon(),
        1e-300,
        1e300,
        0.063,
        1.3,
        0.9,
        101325.0,
        98066.5,
        700.0,
    };
    constexpr std::uint8_t specials = sizeof(special) / sizeof(special[0]);
    const std::uint8_t sel = byte();
    if (sel < specials) return special[sel];
    if (sel < 224) {
      // Ordinary magnitudes 1/16 .. ~1e4 of either sign, from one more byte.
      const int m = byte();
      const double mag = (m + 1) / 16.0 * std::pow(10.0, (sel - specials) % 5);
      return (sel & 1) ? -mag : mag;
    }
    return std::bit_cast<double>(word());
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace hcrkin::fuzz
