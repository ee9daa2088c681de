// The library's view of the host services: the C declarations every host
// provides, and small helpers for the fixed-length texts they exchange.
#pragma once

#include <hcrkin/hcrkin_host.h>

#include <cstddef>
#include <cstdint>

namespace hcrkin::host {

// A fixed-length text field with no terminator, as the host services exchange
// them. Its length travels as a separate 64-bit value.
template <std::size_t Length>
struct Text {
  char chars[Length];
  static constexpr std::int64_t length = static_cast<std::int64_t>(Length);
};

// Copies a text into a field of another length the way a fixed-length text
// assignment does: from the start of the source, cut at the target's length,
// blank-padded when the source is shorter.
constexpr void copy_text(char* to, std::int64_t to_len, const char* from, std::int64_t from_len) {
  for (std::int64_t i = 0; i < to_len; ++i) {
    to[i] = i < from_len ? from[i] : ' ';
  }
}

}  // namespace hcrkin::host
