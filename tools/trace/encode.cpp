// Writing record bodies: the encoder's side of the compact layout that
// codec.h describes, for call records and the closing record.
#include <algorithm>
#include <bit>
#include <cstring>

#include "trace/codec.h"
#include "trace/codec_bytes.h"

namespace hcrkin::trace {

namespace {

using namespace codec_detail;

// Appends to a byte vector through a raw pointer: the vector is grown ahead
// in large steps and cut to what was written when the writer is done.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out), used_(out.size()) {}
  ~Writer() { out_.resize(used_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void u8(std::uint8_t v) {
    *room(1) = v;
    ++used_;
  }
  void varint(std::uint64_t v) {
    std::uint8_t* p = room(10);
    std::size_t k = 0;
    while (v >= 0x80) {
      p[k++] = static_cast<std::uint8_t>(v) | 0x80;
      v >>= 7;
    }
    p[k++] = static_cast<std::uint8_t>(v);
    used_ += k;
  }
  void signed_varint(std::int64_t v) { varint(zigzag(v)); }
  void bits(std::uint64_t v) {
    store64(room(8), v);
    used_ += 8;
  }
  void bytes(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), data, n);
    used_ += n;
  }
  void text(const std::string& s) {
    varint(s.size());
    bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  // A list of integers, each as its difference from the one before (the
  // first from 0), or the mark that it repeats `previous`, which then
  // becomes the list.
  void list(const std::vector<std::int64_t>& values, std::vector<std::int64_t>& previous) {
    if (values == previous) {
      u8(list_repeated);
      return;
    }
    u8(list_full);
    varint(values.size());
    std::uint64_t before = 0;
    for (std::int64_t v : values) {
      signed_varint(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - before));
      before = static_cast<std::uint64_t>(v);
    }
    previous = values;
  }
  // n values against a reference: reference(i) gives the bits last recorded
  // for element i, or nullptr. A value equal to its reference is marked in
  // the bitmap and not stored; any other is stored as its XOR with the
  // reference (with 0 when there is none), cut to the bytes between its
  // leading and trailing zero bytes: a header byte (leading << 4 | trailing)
  // and 8 - leading - trailing bytes, least significant first. Nearby
  // values and round numbers so take far fewer than eight bytes. Written
  // branch-free, eight values to a bitmap byte.
  template <class Reference>
  void block(const double* values, std::size_t n, Reference reference) {
    block(values, n, reference, [](std::size_t, std::size_t) { return false; });
  }
  // The same, with a test that elements [base, end) all equal their
  // references, which lets a run of unchanged values be skipped at once.
  template <class Reference, class Unchanged>
  void block(const double* values, std::size_t n, Reference reference, Unchanged unchanged) {
    const std::size_t map_size = (n + 7) / 8;
    // The mode byte, the bitmap and nine bytes a value, at most.
    std::uint8_t* start = room(1 + map_size + 9 * n + 8);
    std::uint8_t* map = start + 1;
    std::uint8_t* p = map + map_size;
    std::size_t stored = 0;
    for (std::size_t base = 0; base < n; base += 8) {
      const std::size_t end = std::min(base + 8, n);
      unsigned mask = 0;
      if (unchanged(base, end)) {
        map[base / 8] = 0;
        continue;
      }
      for (std::size_t i = base; i < end; ++i) {
        const std::uint64_t b = bits_of(values[i]);
        const std::uint64_t* r = reference(i);
        const std::uint64_t x = b ^ (r != nullptr ? *r : 0);
        const bool differs = r == nullptr || x != 0;
        const int lead = x == 0 ? 8 : std::countl_zero(x) / 8;
        const int trail = x == 0 ? 0 : std::countr_zero(x) / 8;
        p[0] = static_cast<std::uint8_t>(lead << 4 | trail);
        store64(p + 1, x >> (8 * trail));
        p += differs ? 9 - lead - trail : 0;
        mask |= static_cast<unsigned>(differs) << (i - base);
        stored += differs;
      }
      map[base / 8] = static_cast<std::uint8_t>(mask);
    }
    const auto length = static_cast<std::size_t>(p - (map + map_size));
    if (stored == n) {
      // Every value: no bitmap.
      start[0] = block_all;
      std::memmove(map, map + map_size, length);
      used_ += 1 + length;
    } else if (stored == 0) {
      start[0] = block_none;
      used_ += 1;
    } else {
      start[0] = block_mixed;
      used_ += 1 + map_size + length;
    }
  }

 private:
  // At least n writable bytes at the end of what was written.
  std::uint8_t* room(std::size_t n) {
    if (used_ + n > out_.size()) out_.resize(std::max(2 * out_.size(), used_ + n + 256));
    return out_.data() + used_;
  }

  std::vector<std::uint8_t>& out_;
  std::size_t used_;
};

// The values at positions of X or XM, against the image of that vector;
// the positions against the previous list of the same kind.
void put_values(Writer& w, const Values& v, Image& image, std::vector<std::int64_t>& previous) {
  w.list(v.positions, previous);
  const std::int64_t* p = v.positions.data();
  w.block(
      v.values.data(), v.size(), [&](std::size_t i) { return image.find(p[i]); },
      [&](std::size_t base, std::size_t end) {
        // A run of consecutive positions that the image holds unchanged.
        const auto n = end - base;
        return p[end - 1] - p[base] == static_cast<std::int64_t>(n - 1) &&
               image.holds_run(p[base], n, v.values.data() + base);
      });
  for (std::size_t i = 0; i < v.size(); ++i) image.store(v.positions[i], bits_of(v.values[i]));
}

// An output array against the same export's previous one.
void put_answer(Writer& w, const std::vector<double>& values,
                std::vector<std::uint64_t>& previous) {
  w.varint(values.size());
  const std::uint64_t* ref = previous.data();
  const std::size_t known = previous.size();
  w.block(
      values.data(), values.size(), [&](std::size_t i) { return i < known ? ref + i : nullptr; },
      [&](std::size_t base, std::size_t end) {
        return end <= known &&
               std::memcmp(values.data() + base, ref + base, (end - base) * sizeof(double)) == 0;
      });
  previous.resize(values.size());
  if (!values.empty()) std::memcpy(previous.data(), values.data(), values.size() * sizeof(double));
}

}  // namespace

void Encoder::encode(const Call& call, std::vector<std::uint8_t>& out) {
  Writer w(out);
  const auto e = static_cast<std::size_t>(call.export_id) - 1;
  CodecState::Lists& lists = state_.lists[e];
  w.u8(static_cast<std::uint8_t>(call.export_id));
  w.u8(call.request);
  w.u8(call.flags);
  w.u8(call.depth);
  w.varint(call.thread);
  w.varint(call.start_ns);
  w.varint(call.duration_ns);

  w.varint(call.arguments.size());
  for (const auto& a : call.arguments) {
    w.u8(static_cast<std::uint8_t>(a.argument));
    w.signed_varint(a.value);
  }
  w.varint(call.index_entries.size());
  for (const auto& r : call.index_entries) {
    w.varint(static_cast<std::uint64_t>(r.entry));
    w.signed_varint(r.value);
  }
  Image& image = state_.image(call.export_id);
  put_values(w, call.reads, image, lists.reads);
  put_values(w, call.writes, image, lists.writes);

  w.u8(call.outputs);
  if (call.has(output_nz)) w.signed_varint(call.nz);
  if (call.has(output_f)) put_answer(w, call.f, state_.f[e]);
  if (call.has(output_irow)) w.list(call.irow, lists.irow);
  if (call.has(output_jcol)) w.list(call.jcol, lists.jcol);
  if (call.has(output_jval)) put_answer(w, call.jval, state_.jval[e]);
  if (call.has(output_iflag)) w.signed_varint(call.iflag);

  w.varint(call.services.size());
  for (const ServiceRecord& s : call.services) {
    const ServiceSchema& sc = schema(s.service);
    w.u8(static_cast<std::uint8_t>(s.service));
    for (std::size_t i = 0; i < sc.ints_in; ++i) w.signed_varint(s.ints_in[i]);
    if (sc.text_in) w.text(s.text_in);
    for (std::size_t i = 0; i < sc.pointers; ++i) w.u8(static_cast<std::uint8_t>(s.pointers[i]));
    if (sc.real_in) w.bits(bits_of(s.real_in));
    for (std::size_t i = 0; i < sc.ints_out; ++i) w.signed_varint(s.ints_out[i]);
    for (std::size_t i = 0; i < sc.reals_out; ++i) w.bits(bits_of(s.reals_out[i]));
    if (sc.text_out) w.text(s.text_out);
  }
}

void encode_closing(const Closing& closing, std::vector<std::uint8_t>& out) {
  Writer w(out);
  w.u8(closing_code);
  w.varint(closing.records);
  w.u8(static_cast<std::uint8_t>(closing.ending));
  w.text(closing.reason.substr(0, max_closing_reason));
}

}  // namespace hcrkin::trace
