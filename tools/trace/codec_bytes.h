// The byte-level pieces the record encoder (encode.cpp) and decoder
// (decode.cpp) share: how eight bytes, a signed number and a real are laid
// down, and the mode bytes of a block of values and of a list. Internal to
// the trace format's code.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "trace/codec.h"

namespace hcrkin::trace::codec_detail {

// Eight bytes, little-endian, as one store (or load) where the machine is
// little-endian.
inline void store64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}
inline std::uint64_t load64(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  } else {
    return get_le(p, 8);
  }
}

// How a block of values is stored: every value, none (all repeat their
// reference), or a bitmap of the stored ones followed by those.
enum BlockMode : std::uint8_t { block_all = 0, block_none = 1, block_mixed = 2 };

// How a list of integers is stored: in full, or as the same list as the
// previous one of its kind for the same export.
enum ListMode : std::uint8_t { list_full = 0, list_repeated = 1 };

inline std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t unzigzag(std::uint64_t u) {
  return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}

inline std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

}  // namespace hcrkin::trace::codec_detail
