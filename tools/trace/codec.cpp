// What the record encoder (encode.cpp) and decoder (decode.cpp) share: the
// names of the codes, the image of a variable vector that both keep, the
// little-endian integers of the file and frame headers, and the CRC-32C of
// a record's frame.
#include "trace/codec.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "trace/shape.h"

namespace hcrkin::trace {

std::string_view export_name(Export e) {
  // The code is tested before export_info is consulted, so a value cast from an unchecked byte
  // gives "?" instead of a lookup with a bad code.
  return is_valid_export(static_cast<std::uint8_t>(e)) ? export_info(e).name : "?";
}

std::string_view argument_name(Argument a) {
  switch (a) {
    case Argument::n:
      return "N";
    case Argument::irxn:
      return "IRXN";
    case Argument::lrev:
      return "LREV";
    case Argument::lrevr:
      return "LREVR";
    case Argument::icomp1:
      return "ICOMP(1)";
    case Argument::icomp2:
      return "ICOMP(2)";
    case Argument::iprod1:
      return "IPROD(1)";
    case Argument::rpar2:
      return "RPAR(2)";
    case Argument::iflag:
      return "IFLAG";
    case Argument::host_null:
      return "NULL host data";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from a raw byte. The
  // switch has no default, so a compiler can warn when a new enumerator lacks its case.
  return "?";
}

std::string_view service_name(Service s) {
  const auto code = static_cast<std::uint8_t>(s);
  // Codes start at 1 and the name table at 0, so code 1 takes service_names[0].
  return is_valid_service(code) ? hostkit::service_names[code - 1] : "?";
}

// ---------------------------------------------------------------------------
// Image
// ---------------------------------------------------------------------------

const std::uint64_t* Image::find_sparse(std::int64_t position) const {
  auto it = sparse_.find(position);
  return it != sparse_.end() ? &it->second : nullptr;
}

bool Image::holds_run(std::int64_t first, std::size_t n, const double* values) const {
  // Only the flat arrays can answer for a run. Anything outside them gives false, which merely
  // sends the encoder back to comparing value by value.
  if (first <= 0 ||
      first + static_cast<std::int64_t>(n) > static_cast<std::int64_t>(bits_.size())) {
    return false;
  }
  const auto p = static_cast<std::size_t>(first);
  for (std::size_t i = p; i < p + n; ++i) {
    // An element never stored is zero in bits_ and would pass for a recorded 0.0, so the presence
    // bits must be checked before the comparison.
    if (((present_[i / 64] >> (i % 64)) & 1) == 0) return false;
  }
  // Bits are compared, not numbers: 0.0 and -0.0 differ, while a NaN equals itself. This matches
  // the XOR test in the encoder's block.
  return std::memcmp(&bits_[p], values, n * sizeof(double)) == 0;
}

void Image::store_outside(std::int64_t position, std::uint64_t bits) {
  if (position > 0 && position < dense_limit) {
    // Grow the flat arrays to a power of two that holds the position.
    std::size_t size = std::max<std::size_t>(bits_.size(), 1024);
    while (size <= static_cast<std::size_t>(position)) size *= 2;
    bits_.resize(size);
    // The size is a power of two from 1024 up, so it divides by 64 exactly. Position 5000 in an
    // empty image gives 8192 elements and 128 presence words, and the added words are zero,
    // meaning absent.
    present_.resize(size / 64);
    // The position now lies inside bits_, so store takes its flat branch and does not come back
    // here.
    store(position, bits);
    return;
  }
  auto it = sparse_.find(position);
  if (it != sparse_.end()) {
    // A position already in the table is updated even when the table is full; only new positions
    // are turned away.
    it->second = bits;
  } else if (sparse_.size() < max_sparse) {
    sparse_.emplace(position, bits);
  }
}

Image& CodecState::image(Export e) { return is_user_model(e) ? xm[user_model_number(e)] : x; }

// ---------------------------------------------------------------------------
// Header integers
// ---------------------------------------------------------------------------

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  // The low byte goes first: 0x1234 in 2 bytes becomes 34 12. Bits above the requested width are
  // dropped.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get_le(const std::uint8_t* in, int bytes) {
  std::uint64_t v = 0;
  // Each byte is widened before the shift, since shifting a promoted int by 32 or more would be
  // undefined.
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{in[i]} << (8 * i);
  return v;
}

// ---------------------------------------------------------------------------
// CRC-32C
// ---------------------------------------------------------------------------

namespace {

constexpr std::uint32_t crc32c_polynomial = 0x82F63B78u;  // reflected 0x1EDC6F41

constexpr std::array<std::uint32_t, 256> crc32c_table = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Eight single-bit steps, low bit first, give the effect of one whole byte, which the table
    // then applies in one lookup.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ crc32c_polynomial : c >> 1;
    t[i] = c;
  }
  return t;
}();

std::uint32_t crc32c_portable(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) crc = crc32c_table[(crc ^ p[i]) & 0xffu] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// The SSE 4.2 instruction computes the same polynomial eight bytes at a time.
__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse42(std::uint32_t crc,
                                                             const std::uint8_t* p, std::size_t n) {
  std::uint64_t c = crc;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
    p += 8;
    n -= 8;
  }
  // The up to 7 bytes left over go through the table. Both routines take and return the register
  // without inversion, so one can continue the other.
  return crc32c_portable(static_cast<std::uint32_t>(c), p, n);
}

bool have_sse42() {
  static const bool have = [] {
    __builtin_cpu_init();  // may run before the loader's constructors have
    return __builtin_cpu_supports("sse4.2") != 0;
  }();
  return have;
}
#endif

}  // namespace

std::uint32_t crc32c(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
#if defined(__x86_64__)
  // The register starts as all ones and is inverted at the end, on either path, so both give the
  // same result. An empty range gives 0.
  if (have_sse42()) return ~crc32c_sse42(~0u, p, size);
#endif
  return ~crc32c_portable(~0u, p, size);
}

}  // namespace hcrkin::trace
