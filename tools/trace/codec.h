// Encoding and decoding of record bodies (docs/trace-format.md). Records are
// compact because most values repeat: a position of X whose value has not
// changed since the last record that held it, and an entry of F or JVAL equal
// to the same entry of the previous answer of the same export, are marked as
// repeated instead of stored; a value that changed is stored as the bytes in
// which it differs; a list of positions equal to the previous one of its kind
// is marked as repeated. The encoder and the decoder therefore keep the
// same state, updated record by record in file order; a reader decodes the
// records of a file one after the other from the first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "trace/call.h"

namespace hcrkin::trace {

// The last value recorded at each position of one variable vector. The
// positions 1 to dense_limit - 1 live in flat arrays, grown to the largest
// position stored; any other position in a table of at most max_sparse
// entries, past which it is no longer stored and so is recorded in full in
// every record. Encoder and decoder apply the same rule, so they agree.
class Image {
 public:
  static constexpr std::int64_t dense_limit = std::int64_t{1} << 22;
  static constexpr std::size_t max_sparse = 1u << 20;

  // The bits last stored at `position`, or nullptr.
  const std::uint64_t* find(std::int64_t position) const {
    if (position > 0 && position < static_cast<std::int64_t>(bits_.size())) {
      const auto p = static_cast<std::size_t>(position);
      return (present_[p / 64] >> (p % 64)) & 1 ? &bits_[p] : nullptr;
    }
    if (position > 0 && position < dense_limit) return nullptr;
    return find_sparse(position);
  }
  // Whether positions first to first + n - 1 all hold the bits of values.
  bool holds_run(std::int64_t first, std::size_t n, const double* values) const;
  void store(std::int64_t position, std::uint64_t bits) {
    if (position > 0 && position < static_cast<std::int64_t>(bits_.size())) {
      const auto p = static_cast<std::size_t>(position);
      bits_[p] = bits;
      present_[p / 64] |= std::uint64_t{1} << (p % 64);
      return;
    }
    store_outside(position, bits);
  }

 private:
  const std::uint64_t* find_sparse(std::int64_t position) const;
  void store_outside(std::int64_t position, std::uint64_t bits);

  std::vector<std::uint64_t> bits_;
  std::vector<std::uint64_t> present_;  // one bit per element of bits_
  std::unordered_map<std::int64_t, std::uint64_t> sparse_;
};

// What encoder and decoder both keep between records.
struct CodecState {
  Image x;                                                    // the equation callbacks share one X
  std::array<Image, user_model_count> xm;                     // each user model's XM
  std::array<std::vector<std::uint64_t>, export_count> f;     // previous F or FM
  std::array<std::vector<std::uint64_t>, export_count> jval;  // previous JVAL
  // The previous lists of each export: positions read and written, IROW,
  // JCOL.
  struct Lists {
    std::vector<std::int64_t> reads, writes, irow, jcol;
  };
  std::array<Lists, export_count> lists;

  Image& image(Export e);
};

class Encoder {
 public:
  // Appends the body of `call` to `out` and updates the state.
  void encode(const Call& call, std::vector<std::uint8_t>& out);

 private:
  CodecState state_;
};

// A body that does not decode: what is wrong with it.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Decoder {
 public:
  // Decodes one body into `call` (cleared first) and updates the state.
  // Throws DecodeError when the body is malformed; the state is then of no
  // further use.
  void decode(const std::uint8_t* body, std::size_t size, Call& call);

 private:
  CodecState state_;
};

// The record that closes a trace (version 2): how many records precede it,
// how the recording ended and, when it stopped early, why.
struct Closing {
  std::uint64_t records = 0;
  Ending ending = Ending::unloaded;
  std::string reason;  // printable text, empty when every call was recorded
};
inline constexpr std::size_t max_closing_reason = 256;

// Appends the body of a closing record to `out`.
void encode_closing(const Closing& closing, std::vector<std::uint8_t>& out);
// Decodes a closing record's body (its first byte closing_code). Throws
// DecodeError.
Closing decode_closing(const std::uint8_t* body, std::size_t size);

// CRC-32C (Castagnoli) of a byte range, as the record frame holds it.
std::uint32_t crc32c(const void* data, std::size_t size);

// Little-endian fixed-width integers of the file and frame headers.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes);
std::uint64_t get_le(const std::uint8_t* in, int bytes);

}  // namespace hcrkin::trace
