// The trace format: records decode to exactly what was encoded, repeated
// values cost next to nothing, and a damaged, truncated or newer file is
// refused with a clear message, by the reader and by hcrhost, never with a
// crash. And hcrhost replay names host-service calls that diverge from the
// recorded ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "trace/codec.h"
#include "trace/shape.h"
#include "trace_files.h"

namespace hcrkin::trace::test {
namespace {

namespace fs = std::filesystem;

// Tests the trace codec at three levels. In memory, varied_calls() feeds an Encoder and a Decoder,
// and expect_same() compares the results bit for bit. On disk, sample() writes five of those calls
// to a file, and the tests cut or alter its bytes before giving it to Reader or to hcrhost in a
// process of its own. The last test records a real run, edits its service calls and replays it.
// Encoder and Decoder carry state from one record to the next, so records have to be decoded in
// the order they were encoded.
const std::string hcrhost = HCRHOST_PATH;

// Comparing bit patterns instead of doubles lets a NaN match itself, payload included, and tells
// -0.0 from 0.0, which == would call equal.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Compares two calls field by field, doubles by their bits.
void expect_same(const Call& a, const Call& b, const std::string& where) {
  // Adds the record's name to each failure below, since the same lines run for hundreds of
  // records.
  SCOPED_TRACE(where);
  EXPECT_EQ(a.export_id, b.export_id);
  EXPECT_EQ(a.request, b.request);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.depth, b.depth);
  EXPECT_EQ(a.thread, b.thread);
  EXPECT_EQ(a.start_ns, b.start_ns);
  EXPECT_EQ(a.duration_ns, b.duration_ns);
  // The size checks are ASSERTs because the loops index b by a's size. A failed ASSERT returns
  // from this helper only: the calling test goes on with its next record.
  ASSERT_EQ(a.arguments.size(), b.arguments.size());
  for (std::size_t i = 0; i < a.arguments.size(); ++i) {
    EXPECT_EQ(a.arguments[i].argument, b.arguments[i].argument);
    EXPECT_EQ(a.arguments[i].value, b.arguments[i].value);
  }
  ASSERT_EQ(a.index_entries.size(), b.index_entries.size());
  for (std::size_t i = 0; i < a.index_entries.size(); ++i) {
    EXPECT_EQ(a.index_entries[i].entry, b.index_entries[i].entry);
    EXPECT_EQ(a.index_entries[i].value, b.index_entries[i].value);
  }
  // Both sizes are compared before the loop, so that y.values is not read past its end. Positions
  // are integers and compare with !=, values by their bits.
  auto same_values = [](const Values& x, const Values& y) {
    if (x.positions != y.positions || x.values.size() != y.values.size()) return false;
    for (std::size_t i = 0; i < x.values.size(); ++i) {
      if (bits(x.values[i]) != bits(y.values[i])) return false;
    }
    return true;
  };
  // The empty case is split off because data() of an empty vector may be null, which memcmp does
  // not accept even for a length of 0.
  auto same_reals = [](const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
  };
  EXPECT_TRUE(same_values(a.reads, b.reads));
  EXPECT_TRUE(same_values(a.writes, b.writes));
  EXPECT_EQ(a.outputs, b.outputs);
  EXPECT_EQ(a.nz, b.nz);
  EXPECT_TRUE(same_reals(a.f, b.f));
  EXPECT_EQ(a.irow, b.irow);
  EXPECT_EQ(a.jcol, b.jcol);
  EXPECT_TRUE(same_reals(a.jval, b.jval));
  EXPECT_EQ(a.iflag, b.iflag);
  ASSERT_EQ(a.services.size(), b.services.size());
  for (std::size_t i = 0; i < a.services.size(); ++i) {
    const ServiceRecord& s = a.services[i];
    const ServiceRecord& t = b.services[i];
    // The schema says which fields a service has, and only those are compared. varied_calls()
    // fills every field whatever the service, so comparing them all would ask for values that are
    // not part of that service's record.
    const ServiceSchema& sc = schema(s.service);
    EXPECT_EQ(s.service, t.service);
    for (std::size_t k = 0; k < sc.ints_in; ++k) EXPECT_EQ(s.ints_in[k], t.ints_in[k]);
    if (sc.text_in) {
      EXPECT_EQ(s.text_in, t.text_in);
    }
    for (std::size_t k = 0; k < sc.pointers; ++k) EXPECT_EQ(s.pointers[k], t.pointers[k]);
    if (sc.real_in) {
      EXPECT_EQ(bits(s.real_in), bits(t.real_in));
    }
    for (std::size_t k = 0; k < sc.ints_out; ++k) EXPECT_EQ(s.ints_out[k], t.ints_out[k]);
    for (std::size_t k = 0; k < sc.reals_out; ++k) {
      EXPECT_EQ(bits(s.reals_out[k]), bits(t.reals_out[k]));
    }
    if (sc.text_out) {
      EXPECT_EQ(s.text_out, t.text_out);
    }
  }
}

// Values a record must carry exactly: NaN payloads, signed zeros,
// infinities, subnormals, round and unround numbers.
const double special[] = {0.0,
                          -0.0,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::bit_cast<double>(std::uint64_t{0x7ff4dead0000beefULL}),
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::denorm_min(),
                          -7206.599999999999,
                          1.0,
                          0.1,
                          1e300};

// Cuts a call's arrays to what its export can hold (trace/shape.h): a reader
// refuses a record that holds more.
void fit_to_shape(Call& c) {
  // A call without an N argument gives a null pointer here, and the shape is then asked for with
  // no N at all.
  const ArgumentValue* n = c.argument(Argument::n);
  const Shape s = shape_of(c.export_id, n != nullptr ? std::optional(n->value) : std::nullopt);
  // Positions are cut first and values then follow their new length, so each value keeps its
  // position. The min means a list shorter than the limit is not padded.
  auto cut_values = [](Values& v, std::size_t k) {
    v.positions.resize(std::min(v.size(), k));
    v.values.resize(v.positions.size());
  };
  auto cut = [](auto& v, std::size_t k) { v.resize(std::min(v.size(), k)); };
  cut(c.index_entries, s.entries);
  cut_values(c.reads, s.reads);
  cut_values(c.writes, s.writes);
  cut(c.f, s.residuals);
  // IROW, JCOL and JVAL share one limit, the length of the structure listing. The outputs mask and
  // nz are left alone, so an output can stay marked while its list has been cut.
  cut(c.irow, s.listing);
  cut(c.jcol, s.listing);
  cut(c.jval, s.listing);
}

// A session of varied calls: the same layout over and over with values
// that change a little, a lot or not at all, several exports and every
// host service.
std::vector<Call> varied_calls() {
  // The seed is fixed, so a failure at a given record comes back in the next run. Each draw shifts
  // the ones after it: adding a call of rng() changes the data of the rest of the session.
  std::mt19937_64 rng(20261222);
  std::vector<Call> calls;
  const Export exports[] = {Export::ukingeqn, Export::ukinrate, Export::deactc,
                            Export::ukinceqn, Export::hcrltend, Export::ukinreqn};
  for (int k = 0; k < 300; ++k) {
    Call c;
    // Exports repeat every 6 calls and requests every 4, so the pairs repeat every 12. Both
    // periods are even, so an export does not meet all four letters: QW_HCR_UKINGEQN comes at k =
    // 0, 6, 12, which gives 'R', 'J', 'R'.
    c.export_id = exports[k % 6];
    c.request = static_cast<std::uint8_t>("RIJS"[k % 4]);
    c.flags = static_cast<std::uint8_t>(k % 7 == 0 ? flag_nested : 0);
    c.depth = static_cast<std::uint8_t>(k % 7 == 0 ? 1 : 0);
    c.thread = 1 + k % 3;
    c.start_ns = 1000u * static_cast<std::uint64_t>(k);
    c.duration_ns = rng() % 100000;
    // N runs through 97, 98 and 99, which changes the shape the record is cut to. The second
    // argument takes all 64 random bits, so it is negative about half the time.
    c.arguments = {{Argument::n, 97 + k % 3}, {Argument::rpar2, static_cast<std::int64_t>(rng())}};
    c.index_entries = {{2, 4}, {3, 7}, {7, 110 + k % 2}, {8, -5}};
    // Positions in runs, some far away, some negative.
    const std::int64_t positions[] = {1, 2, 3, 4, 10, 11, 12, 4000, 5000000000, -3};
    for (std::int64_t p : positions) {
      // Every fifth call has its positions moved up by one, so the list differs from the one
      // before and changes back in the next call.
      c.reads.positions.push_back(p + (k % 5 == 0 ? 1 : 0));
      // Positions 3, 12 and -3 take the special values. The others move by at most 3e-12, which
      // shows at position 1 but is lost in rounding at 5000000000, whose value stays 5000000001: a
      // small change and no change in one record.
      const double v = p % 3 == 0
                           ? special[static_cast<std::size_t>(k) % std::size(special)]
                           : 1.0 + 1e-12 * static_cast<double>(k % 4) + static_cast<double>(p);
      c.reads.values.push_back(v);
    }
    c.writes.positions = {20, 21};
    // The first value changes with each call, while the second is a power of two, so only its
    // exponent bits change.
    c.writes.values = {static_cast<double>(k), std::ldexp(1.0, k % 50)};
    c.outputs = output_nz | output_f | output_jval | output_iflag;
    c.nz = k % 2 == 0 ? 461 : 0;
    c.f.assign(25, 0.5);
    // One of the 25 residuals differs from 0.5, and its place moves on by one with each call.
    c.f[static_cast<std::size_t>(k) % 25] = static_cast<double>(rng() % 1000) / 7.0;
    c.jval.assign(static_cast<std::size_t>(40 + k % 3), -1.0);
    // Every fifth entry is an arbitrary bit pattern, which may be a NaN. The list's length also
    // changes from call to call, between 40 and 42.
    for (std::size_t i = 0; i < c.jval.size(); i += 5) c.jval[i] = std::bit_cast<double>(rng());
    // k % 4 == 3 is exactly the 'S' request, so structure lists come with that request only. They
    // hold a repeated row, a negative column and the largest 64-bit column.
    if (k % 4 == 3) {
      c.outputs |= output_irow | output_jcol;
      c.irow = {1, 1, 2, 3, 25};
      c.jcol = {110, 7 + k % 2, 4, -1, std::numeric_limits<std::int64_t>::max()};
    }
    c.iflag = k % 3 - 1;
    for (int s = 1; s <= service_count; ++s) {
      ServiceRecord sc;
      sc.service = static_cast<Service>(s);
      sc.ints_in = {6, k, -1, 42, std::numeric_limits<std::int64_t>::min(), 2};
      // The length is given because the text holds NUL bytes: built from the literal alone, the
      // string would end at the first one and be empty.
      sc.text_in = s == 7 ? std::string("\0\0ABC\0\0", 7) : "kg/cm2";
      sc.pointers = {Pointer::host12, Pointer::x_element, Pointer::other};
      sc.real_in = special[static_cast<std::size_t>(s + k) % std::size(special)];
      sc.ints_out = {1, 2, 3, 4, k, 0};
      sc.reals_out = {98066.5, -999.0};
      sc.text_out = std::string(static_cast<std::size_t>(s * 11), static_cast<char>('a' + s));
      c.services.push_back(sc);
    }
    // Has to come after all the arrays are filled, since it cuts what is there at this point.
    fit_to_shape(c);
    calls.push_back(c);
  }
  return calls;
}

// The byte codes of the file format (docs/trace-format.md), which traces
// already written depend on: the export list may grow at its end, never
// renumber.
TEST(Format, ExportAndServiceCodesAreThoseOfTheFileFormat) {
  const char* const exports[] = {"QW_HCR_UKINCEQN", "QW_HCR_UKINREQN", "QW_HCR_UKINGEQN",
                                 "QW_HCR_UKINRATE", "DEACTC",          "HCRLTEND"};
  for (std::uint8_t code = 1; code <= std::size(exports); ++code) {
    // Names are looked up only for a code that is valid, hence the ASSERT. Codes start at 1 and
    // the table at 0, so code 3 is compared with exports[2].
    ASSERT_TRUE(is_valid_export(code));
    EXPECT_EQ(export_name(static_cast<Export>(code)), exports[code - 1]) << int(code);
  }
  // The loop ties numbers to names; this ties the enumerator the code uses to its number as well.
  EXPECT_EQ(Export::ukingeqn, static_cast<Export>(3));
  EXPECT_TRUE(is_user_model(Export::deactc));
  EXPECT_FALSE(is_user_model(Export::ukinrate));
  EXPECT_EQ(user_model_number(Export::deactc), 0u);
  EXPECT_EQ(user_model_number(Export::hcrltend), 1u);

  const char* const services[] = {"KSV_EUCINDEX", "KSV_EUCDEF", "KSV_EUCCONV", "KSV_DLN",
                                  "KSV_INT",      "KSV_CHAR",   "KSV_MODLINIT"};
  for (std::uint8_t code = 1; code <= std::size(services); ++code) {
    ASSERT_TRUE(is_valid_service(code));
    EXPECT_EQ(service_name(static_cast<Service>(code)), services[code - 1]) << int(code);
  }
  EXPECT_EQ(Service::int_setting, static_cast<Service>(5));
  EXPECT_FALSE(is_valid_export(0));
  EXPECT_FALSE(is_valid_service(8));
}

TEST(Format, Crc32cOfTheStandardCheckString) {
  EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
  // CRC-32C starts from all ones and inverts its result, so with no bytes in between the two
  // cancel to 0.
  EXPECT_EQ(crc32c("", 0), 0u);
}

// One encoder and one decoder serve the whole session, so each record is coded against the state
// the earlier ones left. The decoded call is reused too, so anything left over from the previous
// record would show up as a difference.
TEST(Format, RecordsDecodeToWhatWasEncoded) {
  const std::vector<Call> calls = varied_calls();
  Encoder encoder;
  Decoder decoder;
  std::vector<std::uint8_t> body;
  Call decoded;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    body.clear();
    encoder.encode(calls[i], body);
    decoder.decode(body.data(), body.size(), decoded);
    expect_same(calls[i], decoded, "record " + std::to_string(i + 1));
  }
}

TEST(Format, RepeatedValuesAndListsCostAlmostNothing) {
  Call c;
  c.export_id = Export::ukingeqn;
  c.request = 'J';
  for (int i = 0; i < 150; ++i) {
    c.reads.positions.push_back(100 + i);
    c.reads.values.push_back(1.0 / (3.0 + i));
  }
  c.outputs = output_nz | output_jval;
  c.nz = 461;
  for (int i = 0; i < 461; ++i) c.jval.push_back(std::sqrt(2.0 + i));
  Encoder encoder;
  std::vector<std::uint8_t> first;
  encoder.encode(c, first);
  // 8 x 611 = 4888 bytes: the first record has nothing earlier to refer to, so its values must
  // take nearly their full size.
  EXPECT_GT(first.size(), 8u * (150 + 461));  // the values, nearly in full
  std::vector<std::uint8_t> again;
  encoder.encode(c, again);
  EXPECT_LE(again.size(), 24u);  // every list and every value repeats
  // One value changed in its last bit of mantissa: a bitmap and two bytes
  // (header and the one byte that differs).
  c.jval[200] = std::nextafter(c.jval[200], 10.0);
  std::vector<std::uint8_t> one;
  encoder.encode(c, one);
  // The bitmap has one bit for each of the 461 entries, rounded up to whole bytes: (461 + 7) / 8 =
  // 58. With the two bytes of the changed value, the record may grow by 60 bytes at most.
  EXPECT_LE(one.size(), again.size() + (461 + 7) / 8 + 2);
}

TEST(Format, DamagedBodiesAreRefusedNeverMisread) {
  const std::vector<Call> calls = varied_calls();
  std::vector<std::vector<std::uint8_t>> bodies;
  Encoder encoder;
  for (std::size_t i = 0; i < 12; ++i) {
    bodies.emplace_back();
    encoder.encode(calls[i], bodies.back());
  }
  // Every cut of record 12 is refused by a decoder that has read records 1
  // to 11. A flipped byte either is refused or decodes to some other call
  // (which the frame's checksum catches in a file, below); it never makes
  // the decoder read outside the body.
  const std::vector<std::uint8_t>& last = bodies.back();
  // Holds the state after records 1 to 11. Each attempt below works on a copy, so that what a
  // refused body left behind cannot affect the next one.
  Decoder primed;
  Call c;
  for (std::size_t i = 0; i + 1 < bodies.size(); ++i) {
    primed.decode(bodies[i].data(), bodies[i].size(), c);
  }
  // Runs from an empty body to one byte short of the whole, which is not tried since it is valid.
  for (std::size_t cut = 0; cut < last.size(); ++cut) {
    Decoder decoder = primed;
    EXPECT_THROW(decoder.decode(last.data(), cut, c), DecodeError) << "cut at " << cut;
  }
  for (std::size_t at = 0; at < last.size(); ++at) {
    for (unsigned flip : {0x01u, 0x80u, 0xffu}) {
      Decoder decoder = primed;
      std::vector<std::uint8_t> damaged = last;
      damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ flip);
      // Only DecodeError is an accepted refusal. Any other exception leaves the loop and fails the
      // test.
      try {
        decoder.decode(damaged.data(), damaged.size(), c);
      } catch (const DecodeError&) {
      }
    }
  }
}

// A trace file recorded from the varied calls, and variants of it.
struct Sample {
  fs::path dir;
  fs::path good;
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> record_offsets;  // where each record's frame starts
};

Sample sample() {
  Sample s;
  s.dir = scratch();
  s.good = s.dir / "good.trace";
  Header h;
  h.version = format_version;
  h.opened_unix_ns = 1766365200000000000;
  h.process = 4242;
  h.library = "hcrkin 0.1.0";
  std::vector<Call> calls = varied_calls();
  calls.resize(5);
  for (Call& c : calls) c.services.resize(2);  // short records: the tests cut at every byte
  write_trace(s.good, h, calls);
  s.bytes = read_bytes(s.good);
  // Bytes 10 and 11 hold the header's length, which is where the first frame starts. Each frame
  // begins with its body's length in 4 bytes, so adding the frame size and that length leads to
  // the next one. No closing record is written, so each offset found belongs to a call.
  std::size_t at = get_le(s.bytes.data() + 10, 2);
  while (at < s.bytes.size()) {
    s.record_offsets.push_back(at);
    at += record_frame_size + get_le(s.bytes.data() + at, 4);
  }
  return s;
}

TEST(Format, EveryTruncationOfAFileIsReported) {
  const Sample s = sample();
  ASSERT_EQ(s.record_offsets.size(), 5u);
  EXPECT_EQ(read_trace(s.good).size(), 5u);
  for (std::size_t cut = 0; cut < s.bytes.size(); ++cut) {
    const fs::path path = s.dir / "cut.trace";
    write_bytes(path, std::vector<std::uint8_t>(s.bytes.begin(), s.bytes.begin() + cut));
    std::size_t whole = 0;  // records that end at or before the cut
    for (std::size_t i = 0; i < s.record_offsets.size(); ++i) {
      // A record ends where the next one starts, and the last one at the end of the file.
      const std::size_t end =
          i + 1 < s.record_offsets.size() ? s.record_offsets[i + 1] : s.bytes.size();
      if (end <= cut) whole = i + 1;
    }
    // The first offset counts as a boundary as well: a file cut right after its header is a trace
    // of 0 calls and reads without an error.
    const bool at_boundary =
        std::find(s.record_offsets.begin(), s.record_offsets.end(), cut) != s.record_offsets.end();
    std::size_t decoded = 0;
    std::string error;
    try {
      // The reader is built inside the try because a cut in the header may already throw there. If
      // next() throws later, decoded still holds the number of records delivered before it.
      Reader reader(path.string());
      Call c;
      while (reader.next(c)) ++decoded;
    } catch (const TraceError& e) {
      error = e.what();
    }
    if (at_boundary) {
      // The file ends between records: what is there reads.
      EXPECT_EQ(error, "") << cut;
      EXPECT_EQ(decoded, whole) << cut;
    } else if (cut == 0) {
      EXPECT_NE(error.find("the file is empty, not a trace"), std::string::npos) << error;
    } else if (cut < s.record_offsets[0]) {
      // The first 8 bytes identify a trace, so a shorter file cannot be told from some other file.
      // From 8 bytes on it is known to be a trace with an incomplete header.
      EXPECT_NE(error.find(cut < 8 ? "not an hcrkin trace"
                                   : "truncated: the file ends inside its header"),
                std::string::npos)
          << cut << ": " << error;
    } else {
      // The records before the cut must still be delivered; only the one it falls in is refused.
      EXPECT_EQ(decoded, whole) << cut;
      EXPECT_NE(error.find("truncated: the file ends inside record " + std::to_string(whole + 1)),
                std::string::npos)
          << cut << ": " << error;
    }
  }
}

// A variant of the sample file and what hcrhost must say about it.
struct BadFile {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&, const Sample&)> damage;
  std::string message;
};

// Has to stay above bad_files, whose messages are built from it: globals of one source file are
// initialised in the order they appear.
const std::string supported =
    "is newer than this hcrhost supports (" + std::to_string(format_version) + ")";

const BadFile bad_files[] = {
    {"truncated_in_record_3",
     [](std::vector<std::uint8_t>& b, const Sample& s) { b.resize(s.record_offsets[2] + 20); },
     "truncated: the file ends inside record 3 (at byte "},
    {"truncated_in_a_frame",
     [](std::vector<std::uint8_t>& b, const Sample& s) { b.resize(s.record_offsets[4] + 3); },
     "truncated: the file ends inside record 5"},
    {"garbled_body",
     [](std::vector<std::uint8_t>& b, const Sample& s) { b[s.record_offsets[1] + 40] ^= 0x10; },
     "damaged: record 2 (at byte "},
    {"garbled_length",
     [](std::vector<std::uint8_t>& b, const Sample& s) { b[s.record_offsets[3] + 3] = 0x7f; },
     "damaged: record 4"},
    {"newer_version",
     [](std::vector<std::uint8_t>& b, const Sample&) { b[8] = format_version + 1; },
     "trace format version " + std::to_string(format_version + 1) + " " + supported},
    {"much_newer_version",
     [](std::vector<std::uint8_t>& b, const Sample&) {
       // The version is stored low byte first: 0x2c and 0x01 make 0x012c = 300. The header's
       // checksum is not recomputed, so the expected message also requires that the version is
       // judged before the checksum.
       b[8] = 0x2c;
       b[9] = 0x01;
     },
     "trace format version 300 " + supported},
    {"not_a_trace",
     [](std::vector<std::uint8_t>& b, const Sample&) {
       const std::string text = "{\"title\": \"a case file\"}\n";
       b.assign(text.begin(), text.end());
     },
     "not an hcrkin trace"},
    {"empty", [](std::vector<std::uint8_t>& b, const Sample&) { b.clear(); },
     "the file is empty, not a trace"},
};

TEST(Format, BadFilesGetAClearMessageAndExitStatus2) {
  const Sample s = sample();
  for (const BadFile& bad : bad_files) {
    SCOPED_TRACE(bad.name);
    // Each variant starts from a fresh copy, so damage does not add up from one to the next.
    std::vector<std::uint8_t> bytes = s.bytes;
    bad.damage(bytes, s);
    const fs::path path = s.dir / (std::string(bad.name) + ".trace");
    write_bytes(path, bytes);
    for (const char* command : {" trace-info ", " replay "}) {
      const Result r = run(hcrhost + command + path.string());
      EXPECT_EQ(r.status, 2) << command << r.out << r.err;
      EXPECT_NE(r.err.find(bad.message), std::string::npos) << command << r.err;
      EXPECT_NE(r.err.find(path.string()), std::string::npos) << command << r.err;
    }
  }
  const Result missing = run(hcrhost + " trace-info " + (s.dir / "none.trace").string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

// Flips one bit in each byte of record 1, frame included, with the bit's place moving from 0 to 7
// as the offset grows. A flip in the length field may make the record look cut off instead of
// damaged, so the test asks only that the error names record 1.
TEST(Format, CheckSumCatchesEveryFlippedBitOfARecord) {
  const Sample s = sample();
  const std::size_t first = s.record_offsets[0];
  const std::size_t end = s.record_offsets[1];
  for (std::size_t at = first; at < end; ++at) {
    std::vector<std::uint8_t> bytes = s.bytes;
    bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ (1u << (at % 8)));
    const fs::path path = s.dir / "flipped.trace";
    write_bytes(path, bytes);
    std::string error;
    try {
      Reader reader(path.string());
      Call c;
      while (reader.next(c)) {
      }
    } catch (const TraceError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("record 1"), std::string::npos) << at << ": " << error;
  }
}

// hcrhost replay answers the library's service calls from the trace and
// names each call that diverges: a recorded sequence with a unit service
// call too few, a settings query with another key.
TEST(Replay, DivergingHostServiceCallsAreNamed) {
  const fs::path dir = scratch();
  const fs::path recorded = dir / "recorded.trace";
  const Result rec = run(std::string(HCRHOST_PATH) + " run " + HCRHOST_EXAMPLE +
                             " --no-svg --lib " + HCRKIN_TRACE_LIBRARY_PATH,
                         {{"HCRKIN_TRACE", recorded.string()}});
  ASSERT_EQ(rec.status, 0) << rec.err;
  Header header;
  std::vector<Call> calls = read_trace(recorded, &header);
  // Both are record numbers counted from 1, so that 0 can mean not found; the edits below subtract
  // 1 again.
  std::size_t block = 0;
  std::size_t model = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (block == 0 && calls[i].export_id == Export::ukingeqn) block = i + 1;
    // The call must end with a settings query, because the edit below changes the key of its last
    // service call.
    if (model == 0 && calls[i].export_id == Export::deactc && !calls[i].services.empty() &&
        calls[i].services.back().service == Service::int_setting) {
      model = i + 1;
    }
  }
  ASSERT_GT(block, 0u);
  ASSERT_GT(model, 0u);
  // Leaves 3 of the block's 4 service calls, so the library's fourth, a KSV_EUCCONV, finds nothing
  // recorded to answer it.
  calls[block - 1].services.pop_back();
  calls[model - 1].services.back().text_in = "SPAX";
  const fs::path edited = dir / "edited.trace";
  // Encoding the edited calls anew gives every record a valid checksum. Changing bytes in the file
  // would have it refused as damaged before any service call was compared.
  write_trace(edited, header, calls);

  const Result r = run(hcrhost + " replay " + edited.string());
  // Status 1 means that the replay ran and found differences; a file that cannot be read gives 2.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(lines_with(r.out, "the host-service calls diverge from the recorded ones").size(), 2u)
      << r.out;
  EXPECT_EQ(lines_with(r.out,
                       "host-service call 4: the library called KSV_EUCCONV after the 3 "
                       "recorded calls")
                .size(),
            1u)
      << r.out;
  EXPECT_EQ(lines_with(r.out, "(KSV_INT): key recorded \"SPAX\", replayed \"SPAR\"").size(), 1u)
      << r.out;
  // The space before the 2 keeps a count such as 12 from matching. Without a summary line, at(0)
  // throws and the test fails.
  EXPECT_NE(lines_with(r.out, "summary:").at(0).find(" 2 with diverging host-service calls"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace hcrkin::trace::test
