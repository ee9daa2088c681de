// Encoding and decoding of record bodies (docs/trace-format.md). Records are
// compact because most values repeat: a position of X whose value has not
// changed since the last record that held it, and an entry of F or JVAL equal
// to the same entry of the previous answer of the same export, are marked as
// repeated instead of stored. The encoder and the decoder therefore keep the
// same state, updated record by record in file order; a reader decodes the
// records of a file one after the other from the first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "call.h"

namespace hcrkin::trace {

// The last value recorded at each position of one variable vector. Memory
// grows with the positions touched, in pages of 512; past max_pages a new
// page is not added, and the positions it would hold are stored in full in
// every record. Encoder and decoder apply the same limit, so they agree.
class Image {
 public:
  static constexpr int page_bits = 9;
  static constexpr std::int64_t page_size = std::int64_t{1} << page_bits;
  static constexpr std::size_t max_pages = 1u << 16;

  // The bits last stored at `position`, or nullptr.
  const std::uint64_t* find(std::int64_t position) const;
  void store(std::int64_t position, std::uint64_t bits);

 private:
  struct Page {
    std::array<std::uint64_t, page_size> bits{};
    std::array<std::uint64_t, page_size / 64> present{};
  };
  Page* page(std::int64_t key) const;
  Page* add_page(std::int64_t key);

  std::unordered_map<std::int64_t, std::unique_ptr<Page>> pages_;
  mutable std::int64_t last_key_ = 0;
  mutable Page* last_page_ = nullptr;
};

// What encoder and decoder both keep between records.
struct CodecState {
  Image x;                  // the four equation callbacks share one X
  std::array<Image, 2> xm;  // DEACTC, HCRLTEND
  std::array<std::vector<std::uint64_t>, export_count> f;     // previous F or FM
  std::array<std::vector<std::uint64_t>, export_count> jval;  // previous JVAL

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

// CRC-32C (Castagnoli) of a byte range, as the record frame holds it.
std::uint32_t crc32c(const void* data, std::size_t size);

// Little-endian fixed-width integers of the file and frame headers.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes);
std::uint64_t get_le(const std::uint8_t* in, int bytes);

}  // namespace hcrkin::trace
