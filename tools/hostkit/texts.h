// The texts of the host services: how a host reads a text the plug-in hands
// it (characters and a trailing length, no terminator) and fills a result
// area the plug-in owns. Header only and allocation-free.
//
// A plug-in loaded by path is not trusted, and a length is the only thing
// that says how far the host may read or write in the plug-in's memory. The
// texts of the protocol are short (a unit name, a 16-character buffer, a
// key, an 80-character setting, a 7-character model name), so a host
// believes a length from 0 to max_text_length and no other: a negative
// length stands for an empty text, and a longer one is not cut to the cap
// but refused whole (the plug-in's area may be much shorter than the cap, so
// reading or writing even the first max_text_length characters could go past
// it). The host then reads none of the text and writes nothing into the
// area; text_length_believed() tells the host to report the misuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace hcrkin::hostkit {

// The longest text a host service reads from, or writes into, the plug-in's
// memory.
inline constexpr std::int64_t max_text_length = 4096;

// Whether a host takes `length` as the length of a text: 0 to max_text_length.
constexpr bool text_length_believed(std::int64_t length) {
  return length >= 0 && length <= max_text_length;
}

// A text argument: `length` characters from `chars`, no terminator; empty for
// a null pointer or a length of 0 or less, and for a length beyond
// max_text_length.
inline std::string_view text_argument(const char* chars, std::int64_t length) {
  return chars != nullptr && length > 0 && length <= max_text_length
             ? std::string_view(chars, static_cast<std::size_t>(length))
             : std::string_view();
}

// Whether a text argument is exactly `expected`, length included.
inline bool text_equals(const char* chars, std::int64_t length, std::string_view expected) {
  return text_argument(chars, length) == expected &&
         length == static_cast<std::int64_t>(expected.size());
}

// `text` without the blanks that pad it to a fixed length.
inline std::string_view trim_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Writes `value` into a result area of `length` characters: blank-padded
// when shorter, cut when longer. Writes nothing into a null area or for a
// length the host does not believe.
inline void fill_text(char* result, std::int64_t length, std::string_view value) {
  if (result == nullptr || !text_length_believed(length)) return;
  for (std::int64_t i = 0; i < length; ++i) {
    const auto k = static_cast<std::size_t>(i);
    result[i] = k < value.size() ? value[k] : ' ';
  }
}

}  // namespace hcrkin::hostkit
