#include "trace/codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "trace/shape.h"

namespace hcrkin::trace {

std::string_view export_name(Export e) {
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
  return "?";
}

std::string_view service_name(Service s) {
  const auto code = static_cast<std::uint8_t>(s);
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
  if (first <= 0 ||
      first + static_cast<std::int64_t>(n) > static_cast<std::int64_t>(bits_.size())) {
    return false;
  }
  const auto p = static_cast<std::size_t>(first);
  for (std::size_t i = p; i < p + n; ++i) {
    if (((present_[i / 64] >> (i % 64)) & 1) == 0) return false;
  }
  return std::memcmp(&bits_[p], values, n * sizeof(double)) == 0;
}

void Image::store_outside(std::int64_t position, std::uint64_t bits) {
  if (position > 0 && position < dense_limit) {
    // Grow the flat arrays to a power of two that holds the position.
    std::size_t size = std::max<std::size_t>(bits_.size(), 1024);
    while (size <= static_cast<std::size_t>(position)) size *= 2;
    bits_.resize(size);
    present_.resize(size / 64);
    store(position, bits);
    return;
  }
  auto it = sparse_.find(position);
  if (it != sparse_.end()) {
    it->second = bits;
  } else if (sparse_.size() < max_sparse) {
    sparse_.emplace(position, bits);
  }
}

Image& CodecState::image(Export e) { return is_user_model(e) ? xm[user_model_number(e)] : x; }

// ---------------------------------------------------------------------------
// Primitive encodings
// ---------------------------------------------------------------------------

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get_le(const std::uint8_t* in, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{in[i]} << (8 * i);
  return v;
}

namespace {

// Eight bytes, little-endian, as one store (or load) where the machine is
// little-endian.
void store64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}
std::uint64_t load64(const std::uint8_t* p) {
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

std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t u) {
  return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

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

class Cursor {
 public:
  Cursor(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  void need(std::size_t n, const char* what) const {
    if (remaining() < n) throw DecodeError(std::string("the body ends inside ") + what);
  }
  std::uint8_t u8(const char* what) {
    need(1, what);
    return *p_++;
  }
  std::uint64_t varint(const char* what) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t byte = u8(what);
      v |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return v;
    }
    throw DecodeError(std::string("an over-long number in ") + what);
  }
  std::int64_t signed_varint(const char* what) { return unzigzag(varint(what)); }
  std::uint64_t bits(const char* what) {
    need(8, what);
    const std::uint64_t v = load64(p_);
    p_ += 8;
    return v;
  }
  double real(const char* what) { return std::bit_cast<double>(bits(what)); }
  std::size_t count(const char* what, std::uint64_t limit = max_array_length) {
    const std::uint64_t n = varint(what);
    check_count(n, limit, what);
    return static_cast<std::size_t>(n);
  }
  // The record's export names the bound in what it says about a count.
  void bound_by(std::string_view exporter) { export_ = exporter; }
  void check_count(std::uint64_t n, std::uint64_t limit, const char* what) const {
    if (n <= limit) return;
    std::string s = std::string("a count of ") + std::to_string(n) + " for " + what;
    if (!export_.empty())
      s += ", where " + std::string(export_) + " has at most ";
    else
      s += ", where a record holds at most ";
    throw DecodeError(s + std::to_string(limit));
  }
  std::string text(const char* what) {
    const std::size_t n = count(what, static_cast<std::uint64_t>(max_text_capture));
    need(n, what);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  void list(std::vector<std::int64_t>& values, std::vector<std::int64_t>& previous,
            const char* what, std::uint64_t limit) {
    const std::uint8_t mode = u8(what);
    if (mode == list_repeated) {
      check_count(previous.size(), limit, what);
      values = previous;
      return;
    }
    if (mode != list_full) {
      throw DecodeError(std::string("an unknown list mode ") + std::to_string(mode) + " in " +
                        what);
    }
    const std::size_t n = count(what, limit);
    need(n, what);  // a byte at least for each element, before any is allocated
    values.resize(n);
    std::uint64_t before = 0;
    for (auto& v : values) {
      before += static_cast<std::uint64_t>(signed_varint(what));
      v = static_cast<std::int64_t>(before);
    }
    previous = values;
  }
  template <class Reference>
  void block(double* values, std::size_t n, Reference reference, const char* what) {
    const std::uint8_t mode = u8(what);
    if (mode > block_mixed) {
      throw DecodeError(std::string("an unknown value-block mode ") + std::to_string(mode) +
                        " in " + what);
    }
    const std::uint8_t* bitmap = nullptr;
    if (mode == block_mixed) {
      need((n + 7) / 8, what);
      bitmap = p_;
      p_ += (n + 7) / 8;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const bool stored =
          mode == block_all || (mode == block_mixed && ((bitmap[i / 8] >> (i % 8)) & 1));
      const std::uint64_t* r = reference(i);
      if (!stored) {
        if (r == nullptr) {
          throw DecodeError(std::string("a repeated value with nothing to repeat in ") + what);
        }
        values[i] = std::bit_cast<double>(*r);
        continue;
      }
      const std::uint8_t header = u8(what);
      const int lead = header >> 4;
      const int trail = header & 15;
      if (lead + trail > 8) {
        throw DecodeError(std::string("a malformed value in ") + what);
      }
      const auto width = static_cast<std::size_t>(8 - lead - trail);
      need(width, what);
      std::uint64_t x = 0;
      for (std::size_t k = 0; k < width; ++k) x |= std::uint64_t{p_[k]} << (8 * k);
      p_ += width;
      x = trail < 8 ? x << (8 * trail) : 0;
      values[i] = std::bit_cast<double>(x ^ (r != nullptr ? *r : 0));
    }
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::string_view export_;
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

void get_values(Cursor& c, Values& v, Image& image, std::vector<std::int64_t>& previous,
                const char* what, std::uint64_t limit) {
  c.list(v.positions, previous, what, limit);
  v.values.resize(v.positions.size());
  c.block(
      v.values.data(), v.size(), [&](std::size_t i) { return image.find(v.positions[i]); }, what);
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

void get_answer(Cursor& c, std::vector<double>& values, std::vector<std::uint64_t>& previous,
                const char* what, std::uint64_t limit) {
  const std::size_t n = c.count(what, limit);
  const std::size_t known = previous.size();
  // Each value past the previous answer's end has nothing to repeat, so is
  // stored: a byte at least, before any is allocated.
  if (n > known) c.need(n - known, what);
  values.resize(n);
  const std::uint64_t* ref = previous.data();
  c.block(
      values.data(), values.size(), [&](std::size_t i) { return i < known ? ref + i : nullptr; },
      what);
  previous.resize(values.size());
  if (!values.empty()) std::memcpy(previous.data(), values.data(), values.size() * sizeof(double));
}

constexpr std::uint8_t known_outputs =
    output_nz | output_f | output_irow | output_jcol | output_jval | output_iflag;
constexpr std::uint8_t known_flags = flag_nested | flag_incomplete;

}  // namespace

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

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

void Decoder::decode(const std::uint8_t* body, std::size_t size, Call& call) {
  call.clear();
  Cursor c(body, size);
  const std::uint8_t code = c.u8("the export code");
  if (!is_valid_export(code)) {
    throw DecodeError("an unknown export code " + std::to_string(code));
  }
  call.export_id = static_cast<Export>(code);
  c.bound_by(export_name(call.export_id));
  const auto e = static_cast<std::size_t>(code) - 1;
  CodecState::Lists& lists = state_.lists[e];
  call.request = c.u8("the request");
  call.flags = c.u8("the flags");
  if ((call.flags & ~known_flags) != 0) {
    throw DecodeError("unknown record flags " + std::to_string(call.flags));
  }
  call.depth = c.u8("the nesting depth");
  call.thread = c.varint("the thread number");
  // Times are differences of the monotonic clock, which a signed 64-bit
  // count of nanoseconds holds: so does their sum.
  call.start_ns = c.varint("the start time");
  call.duration_ns = c.varint("the duration");
  constexpr auto longest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (call.start_ns > longest || call.duration_ns > longest) {
    throw DecodeError("a time of " + std::to_string(std::max(call.start_ns, call.duration_ns)) +
                      " ns, beyond the range of the monotonic clock");
  }

  call.arguments.resize(c.count("the arguments", argument_count));
  for (auto& a : call.arguments) {
    const std::uint8_t arg = c.u8("an argument code");
    if (arg < 1 || arg > argument_count) {
      throw DecodeError("an unknown argument code " + std::to_string(arg));
    }
    a.argument = static_cast<Argument>(arg);
    a.value = c.signed_varint("an argument value");
  }
  // What the export can hold bounds every count that follows. A complete
  // record of the reactor block holds its arrays for its N in full, so its N
  // is no larger than such arrays allow.
  std::optional<std::int64_t> n;
  if (const ArgumentValue* arg = call.argument(Argument::n)) n = arg->value;
  if (n && (call.flags & flag_incomplete) == 0 && *n > largest_recorded_n()) {
    throw DecodeError("N = " + std::to_string(*n) + ", more components than a complete record of " +
                      std::string(export_name(call.export_id)) + " holds (at most " +
                      std::to_string(largest_recorded_n()) + ")");
  }
  const Shape shape = shape_of(call.export_id, n);

  call.index_entries.resize(c.count("the index-record entries", shape.entries));
  for (auto& r : call.index_entries) {
    r.entry = static_cast<std::int32_t>(c.count("an index-record entry number", 1u << 20));
    r.value = c.signed_varint("an index-record entry");
  }
  Image& image = state_.image(call.export_id);
  get_values(c, call.reads, image, lists.reads, "the values read", shape.reads);
  get_values(c, call.writes, image, lists.writes, "the values written", shape.writes);

  call.outputs = c.u8("the output mask");
  if ((call.outputs & ~known_outputs) != 0) {
    throw DecodeError("unknown output bits " + std::to_string(call.outputs));
  }
  if (call.has(output_nz)) call.nz = c.signed_varint("NZ");
  if (call.has(output_f)) get_answer(c, call.f, state_.f[e], "the residuals", shape.residuals);
  if (call.has(output_irow)) c.list(call.irow, lists.irow, "IROW", shape.listing);
  if (call.has(output_jcol)) c.list(call.jcol, lists.jcol, "JCOL", shape.listing);
  if (call.has(output_jval)) get_answer(c, call.jval, state_.jval[e], "JVAL", shape.listing);
  if (call.has(output_iflag)) call.iflag = c.signed_varint("IFLAG");

  call.services.resize(c.count("the host-service calls", shape.services));
  for (ServiceRecord& s : call.services) {
    const std::uint8_t sv = c.u8("a host-service code");
    if (!is_valid_service(sv)) {
      throw DecodeError("an unknown host-service code " + std::to_string(sv));
    }
    s.service = static_cast<Service>(sv);
    const ServiceSchema& sc = schema(s.service);
    for (std::size_t i = 0; i < sc.ints_in; ++i) s.ints_in[i] = c.signed_varint("a service input");
    if (sc.text_in) s.text_in = c.text("a service text");
    for (std::size_t i = 0; i < sc.pointers; ++i) {
      const std::uint8_t p = c.u8("a service pointer");
      if (!is_valid_pointer(p)) throw DecodeError("an unknown pointer code " + std::to_string(p));
      s.pointers[i] = static_cast<Pointer>(p);
    }
    if (sc.real_in) s.real_in = c.real("a service input");
    for (std::size_t i = 0; i < sc.ints_out; ++i) {
      s.ints_out[i] = c.signed_varint("a service answer");
    }
    for (std::size_t i = 0; i < sc.reals_out; ++i) s.reals_out[i] = c.real("a service answer");
    if (sc.text_out) s.text_out = c.text("a service answer text");
  }
  if (c.remaining() != 0) {
    throw DecodeError(std::to_string(c.remaining()) + " bytes follow the end of the record");
  }
}

// ---------------------------------------------------------------------------
// The closing record
// ---------------------------------------------------------------------------

void encode_closing(const Closing& closing, std::vector<std::uint8_t>& out) {
  Writer w(out);
  w.u8(closing_code);
  w.varint(closing.records);
  w.u8(static_cast<std::uint8_t>(closing.ending));
  w.text(closing.reason.substr(0, max_closing_reason));
}

Closing decode_closing(const std::uint8_t* body, std::size_t size) {
  Cursor c(body, size);
  if (c.u8("the closing code") != closing_code) throw DecodeError("not a closing record");
  Closing closing;
  closing.records = c.varint("the record count");
  const std::uint8_t ending = c.u8("how the recording ended");
  if (ending > static_cast<std::uint8_t>(Ending::stopped)) {
    throw DecodeError("an unknown ending " + std::to_string(ending));
  }
  closing.ending = static_cast<Ending>(ending);
  const std::size_t length = c.count("the reason", max_closing_reason);
  c.need(length, "the reason");
  closing.reason.assign(reinterpret_cast<const char*>(body + (size - c.remaining())), length);
  for (unsigned char ch : closing.reason) {
    if (ch < 0x20 || ch > 0x7e) throw DecodeError("a reason that is not printable text");
  }
  if (c.remaining() != length) {
    throw DecodeError(std::to_string(c.remaining() - length) +
                      " bytes follow the end of the closing record");
  }
  return closing;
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
  if (have_sse42()) return ~crc32c_sse42(~0u, p, size);
#endif
  return ~crc32c_portable(~0u, p, size);
}

}  // namespace hcrkin::trace
