// Reading record bodies: the decoder's side of the compact layout that
// codec.h describes, for call records and the closing record. A body comes
// from a file, so every byte is checked as it is read: a count against what
// the record's export can hold (shape.h) before anything is allocated, every
// code and mode against those the format knows, and the body's end against
// the record's; what does not hold is a DecodeError naming it.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "trace/codec.h"
#include "trace/codec_bytes.h"
#include "trace/shape.h"

namespace hcrkin::trace {

namespace {

using namespace codec_detail;

// A forward reader over a body it does not own, so the bytes must outlive it. Every read is
// checked against the end before the pointer moves, and `what` names the field in the error. A
// failed read throws, so callers test no results but may leave their output half filled.
class Cursor {
 public:
  Cursor(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  void need(std::size_t n, const char* what) const {
    // Comparing with the bytes left, instead of advancing the pointer by n first, keeps a huge n
    // from overflowing the pointer.
    if (remaining() < n) throw DecodeError(std::string("the body ends inside ") + what);
  }
  std::uint8_t u8(const char* what) {
    need(1, what);
    return *p_++;
  }
  std::uint64_t varint(const char* what) {
    std::uint64_t v = 0;
    // Seven bits a byte, lowest group first, with the high bit set while more follow: AC 02 is 44
    // + (2 << 7) = 300. Shifts run from 0 to 63, so a tenth byte that still asks for more is
    // refused.
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t byte = u8(what);
      v |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return v;
    }
    throw DecodeError(std::string("an over-long number in ") + what);
  }
  // Undoes the zigzag mapping, in which 0, 1, 2, 3 stand for 0, -1, 1, -2, so small negative
  // numbers stay short.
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
    // The limit is applied to the full 64-bit number, before the cast to std::size_t could narrow
    // it.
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
    // The count is bounded first and then checked against the bytes left, so the string is never
    // built from bytes past the body.
    need(n, what);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  void list(std::vector<std::int64_t>& values, std::vector<std::int64_t>& previous,
            const char* what, std::uint64_t limit) {
    const std::uint8_t mode = u8(what);
    if (mode == list_repeated) {
      // The previous list may come from a record with a larger N, so its length must be checked
      // against this record's limit too.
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
      // Each element is a difference from the one before, so 5, 1, 3 gives 5, 6, 9. The sum is
      // unsigned because differences between distant values may wrap, which is undefined for
      // signed integers.
      before += static_cast<std::uint64_t>(signed_varint(what));
      v = static_cast<std::int64_t>(before);
    }
    // Mirrors the encoder, which also replaces the previous list only when it wrote one in full.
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
      // The bitmap takes whole bytes, so 10 values need 2, and it lies ahead of all the stored
      // values. It is checked once here, which lets the loop index it freely.
      need((n + 7) / 8, what);
      bitmap = p_;
      p_ += (n + 7) / 8;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const bool stored =
          mode == block_all || (mode == block_mixed && ((bitmap[i / 8] >> (i % 8)) & 1));
      // The reference is needed for stored values as well, since they hold only the difference
      // from it.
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
      // More than 8 bytes in all would make the width below negative, and a huge number once cast
      // to std::size_t.
      if (lead + trail > 8) {
        throw DecodeError(std::string("a malformed value in ") + what);
      }
      const auto width = static_cast<std::size_t>(8 - lead - trail);
      need(width, what);
      std::uint64_t x = 0;
      // The middle bytes are read low byte first and then moved up past the trailing zero bytes.
      // Header 0x25 means 2 leading and 5 trailing, so one byte follows; if it is 0x12, x becomes
      // 0x12 << 40.
      for (std::size_t k = 0; k < width; ++k) x |= std::uint64_t{p_[k]} << (8 * k);
      p_ += width;
      // Eight trailing zero bytes leave nothing stored, and a shift by 64 would be undefined, so
      // that case gives 0 directly.
      x = trail < 8 ? x << (8 * trail) : 0;
      // XOR with the same reference the encoder used restores the exact bits. Without a reference
      // the stored bits are the value itself.
      values[i] = std::bit_cast<double>(x ^ (r != nullptr ? *r : 0));
    }
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::string_view export_;
};

void get_values(Cursor& c, Values& v, Image& image, std::vector<std::int64_t>& previous,
                const char* what, std::uint64_t limit) {
  // Positions come first because they select the reference of each value, and their checked count
  // bounds the allocation of the values.
  c.list(v.positions, previous, what, limit);
  v.values.resize(v.positions.size());
  c.block(
      v.values.data(), v.size(), [&](std::size_t i) { return image.find(v.positions[i]); }, what);
  // The image is updated only after the whole block, as in the encoder. A position listed twice is
  // therefore decoded both times against the value from before this block.
  for (std::size_t i = 0; i < v.size(); ++i) image.store(v.positions[i], bits_of(v.values[i]));
}

void get_answer(Cursor& c, std::vector<double>& values, std::vector<std::uint64_t>& previous,
                const char* what, std::uint64_t limit) {
  const std::size_t n = c.count(what, limit);
  const std::size_t known = previous.size();
  // Each value past the previous answer's end has nothing to repeat, so is
  // stored: a byte at least, before any is allocated.
  if (n > known) c.need(n - known, what);
  values.resize(n);
  // The pointer is good only until previous is resized below, so the block must be decoded first.
  const std::uint64_t* ref = previous.data();
  c.block(
      values.data(), values.size(), [&](std::size_t i) { return i < known ? ref + i : nullptr; },
      what);
  // The new answer replaces the old one at its own length. After a shorter answer, the entries
  // past its end have nothing to repeat in the next record.
  previous.resize(values.size());
  if (!values.empty()) std::memcpy(previous.data(), values.data(), values.size() * sizeof(double));
}

constexpr std::uint8_t known_outputs =
    output_nz | output_f | output_irow | output_jcol | output_jval | output_iflag;
constexpr std::uint8_t known_flags = flag_nested | flag_incomplete;

}  // namespace

// Fields are read in exactly the order Encoder::encode writes them, and the codec state changes
// along the way. A throw partway leaves that state between two records, so later records cannot be
// decoded against it.
void Decoder::decode(const std::uint8_t* body, std::size_t size, Call& call) {
  call.clear();
  Cursor c(body, size);
  const std::uint8_t code = c.u8("the export code");
  if (!is_valid_export(code)) {
    throw DecodeError("an unknown export code " + std::to_string(code));
  }
  call.export_id = static_cast<Export>(code);
  c.bound_by(export_name(call.export_id));
  // Export codes start at 1 and the state arrays at 0. The code was checked above, so the
  // subtraction cannot wrap.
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
  // n stays empty when the record carries no N argument, and shape_of is then given that absence.
  if (const ArgumentValue* arg = call.argument(Argument::n)) n = arg->value;
  if (n && (call.flags & flag_incomplete) == 0 && *n > largest_recorded_n()) {
    throw DecodeError("N = " + std::to_string(*n) + ", more components than a complete record of " +
                      std::string(export_name(call.export_id)) + " holds (at most " +
                      std::to_string(largest_recorded_n()) + ")");
  }
  const Shape shape = shape_of(call.export_id, n);

  call.index_entries.resize(c.count("the index-record entries", shape.entries));
  for (auto& r : call.index_entries) {
    // Reading the entry number as a count refuses anything above 1 << 20, so the cast to a 32-bit
    // integer cannot lose bits.
    r.entry = static_cast<std::int32_t>(c.count("an index-record entry number", 1u << 20));
    r.value = c.signed_varint("an index-record entry");
  }
  Image& image = state_.image(call.export_id);
  get_values(c, call.reads, image, lists.reads, "the values read", shape.reads);
  // Reads and writes share one image, so a written value is decoded against what the reads have
  // just stored. Swapping these two calls would pick wrong references.
  get_values(c, call.writes, image, lists.writes, "the values written", shape.writes);

  call.outputs = c.u8("the output mask");
  // Each output bit announces a field, so an unknown bit would leave the layout of the rest of the
  // body unclear.
  if ((call.outputs & ~known_outputs) != 0) {
    throw DecodeError("unknown output bits " + std::to_string(call.outputs));
  }
  // Only outputs whose bit is set are present, in this fixed order; a missing one takes no bytes
  // and leaves its previous list or answer as it was.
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
    // The schema decides which fields follow, as no field carries a tag. Encoder and decoder must
    // walk it in the same order, inputs before answers.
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
  // Bytes left over mean that the body and this reading of it disagree, so the record is refused
  // even though every field decoded.
  if (c.remaining() != 0) {
    throw DecodeError(std::to_string(c.remaining()) + " bytes follow the end of the record");
  }
}

Closing decode_closing(const std::uint8_t* body, std::size_t size) {
  Cursor c(body, size);
  if (c.u8("the closing code") != closing_code) throw DecodeError("not a closing record");
  Closing closing;
  closing.records = c.varint("the record count");
  const std::uint8_t ending = c.u8("how the recording ended");
  // The byte is compared before the cast, so closing.ending never takes a value above
  // Ending::stopped.
  if (ending > static_cast<std::uint8_t>(Ending::stopped)) {
    throw DecodeError("an unknown ending " + std::to_string(ending));
  }
  closing.ending = static_cast<Ending>(ending);
  const std::size_t length = c.count("the reason", max_closing_reason);
  c.need(length, "the reason");
  // The size less the bytes remaining is the cursor's offset, where the reason begins. The cursor
  // itself is not moved past the text.
  closing.reason.assign(reinterpret_cast<const char*>(body + (size - c.remaining())), length);
  // Only the characters from space (0x20) to tilde (0x7e) pass; an empty reason passes too.
  for (unsigned char ch : closing.reason) {
    if (ch < 0x20 || ch > 0x7e) throw DecodeError("a reason that is not printable text");
  }
  // The cursor still stands before the reason, so exactly its length must remain. The earlier need
  // call ensures at least that many, so the subtraction in the message cannot wrap.
  if (c.remaining() != length) {
    throw DecodeError(std::to_string(c.remaining() - length) +
                      " bytes follow the end of the closing record");
  }
  return closing;
}

}  // namespace hcrkin::trace
