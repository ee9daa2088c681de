// Damaged, truncated, closed and unclosed traces, built here byte by byte
// with the format's own code, and what hcrhost trace-info and replay say of
// each: the exit status and what was found, named. Among them the records
// that pass their checksum but claim more than their export has (an N of
// 10^12, millions of residuals of a block that has 25), which the reader
// refuses before it allocates anything, and a header clock at the end of
// its range, which trace-info prints without overflowing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "trace/codec.h"
#include "trace_files.h"

namespace hcrkin::trace::test {
namespace {

namespace fs = std::filesystem;

const std::string hcrhost = HCRHOST_PATH;

Header header(std::uint16_t version = format_version) {
  Header h;
  h.version = version;
  h.opened_unix_ns = 1766365200000000000;
  h.opened_monotonic_ns = 5000000000;
  h.process = 4242;
  h.library = "hcrkin 0.1.0";
  return h;
}

// Three calls as the recorder makes them: the equality relation's 'R', the
// reactor block's 'S' for N = 99, a DEACTC evaluation.
std::vector<Call> calls() {
  Call ceqn;
  ceqn.export_id = Export::ukinceqn;
  ceqn.request = 'R';
  ceqn.thread = 1;
  ceqn.start_ns = 1000;
  ceqn.duration_ns = 40;
  ceqn.index_entries = {{3, 7}, {9, 8}};
  ceqn.reads.positions = {7, 8};
  ceqn.reads.values = {2.0, 0.5};
  ceqn.outputs = output_nz | output_f;
  ceqn.f = {1.5};

  Call block;
  block.export_id = Export::ukingeqn;
  block.request = 'S';
  block.thread = 1;
  block.start_ns = 2000;
  block.duration_ns = 900;
  block.arguments = {{Argument::n, 99}};
  block.index_entries = {{2, 4}, {3, 7}, {7, 110}, {8, 135}};
  block.outputs = output_nz | output_irow | output_jcol;
  block.nz = 461;
  block.irow = {1, 2, 3};
  block.jcol = {110, 111, 112};

  Call model;
  model.export_id = Export::deactc;
  model.thread = 2;
  model.start_ns = 3000;
  model.duration_ns = 500;
  model.arguments = {{Argument::iflag, 2}};
  model.reads.positions = {1, 2, 3};
  model.reads.values = {600.0, 603.0, 606.0};
  model.outputs = output_iflag | output_f;
  model.iflag = 2;
  model.f.assign(32, 0.25);
  return {ceqn, block, model};
}

// Where the records start: after the header.
std::size_t first_record(const std::vector<std::uint8_t>& bytes) { return get_le(&bytes[10], 2); }
std::size_t record_at(const std::vector<std::uint8_t>& bytes, int k) {
  std::size_t at = first_record(bytes);
  for (int i = 1; i < k; ++i) at += record_frame_size + get_le(&bytes[at], 4);
  return at;
}

// One call of the block with its arrays changed by `change`.
std::vector<std::uint8_t> with_block(const std::function<void(Call&)>& change) {
  std::vector<Call> c = calls();
  change(c[1]);
  return trace_bytes(header(), c, Closing{3, Ending::unloaded, ""});
}

struct Damage {
  std::string name;
  std::function<std::vector<std::uint8_t>()> bytes;
  int status;           // of trace-info and of replay when it is a fault of the file
  std::string message;  // in what trace-info prints (out and err)
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"closed",
       [] {
         return trace_bytes(header(), calls(), Closing{3, Ending::unloaded, ""});
       },
       0, "end      closed by the recording library when it was unloaded (3 calls)"},
      {"ends_at_a_record_boundary_without_closing", [] { return trace_bytes(header(), calls()); },
       0,
       "end      not closed: the file ends at byte 287, after 3 calls, without the closing record"},
      {"stopped_early",
       [] {
         return trace_bytes(
             header(), calls(),
             Closing{3, Ending::stopped, "cannot write record 4: No space left on device"});
       },
       0,
       "closed early: the recording library stopped recording after 3 calls: cannot write record "
       "4: No space left on device"},
      {"truncated_inside_a_record",
       [] {
         auto b = trace_bytes(header(), calls(), Closing{3, Ending::unloaded, ""});
         b.resize(record_at(b, 2) + 12);
         return b;
       },
       2, "truncated: the file ends inside record 2 (at byte 94), 4 of its "},
      {"truncated_inside_the_closing_record",
       [] {
         auto b = trace_bytes(header(), calls(), Closing{3, Ending::unloaded, ""});
         b.pop_back();
         return b;
       },
       2, "truncated: the file ends inside record 4 (at byte 287)"},
      {"flipped_byte_in_the_header_clock",
       [] {
         auto b = trace_bytes(header(), calls(), Closing{3, Ending::unloaded, ""});
         b[20] ^= 0x04;
         return b;
       },
       2, "damaged header: it fails its checksum"},
      {"flipped_byte_in_the_version_text",
       [] {
         auto b = trace_bytes(header(), calls(), Closing{3, Ending::unloaded, ""});
         b[fixed_header_size + 8] ^= 0x01;
         return b;
       },
       2, "damaged header: it fails its checksum"},
      {"version_1_with_header_flags",
       [] {
         auto b = trace_bytes(header(1), calls());
         b[header_flags_at + 1] = 0x01;
         return b;
       },
       2, "damaged header: flags 0x00000100, unknown to this reader"},
      {"version_1_with_a_reserved_field_set",
       [] {
         auto b = trace_bytes(header(1), calls());
         b[header_checksum_at] = 0x20;
         return b;
       },
       2, "damaged header: its reserved field (byte 36) holds 0x00000020, not 0"},
      {"version_1_with_a_control_byte_in_the_version_text",
       [] {
         auto b = trace_bytes(header(1), calls());
         b[fixed_header_size + 2] = 0x01;
         return b;
       },
       2, "damaged header: the library's version text holds the byte 0x01 (at byte 42)"},
      {"version_1_still_read", [] { return trace_bytes(header(1), calls()); }, 0,
       "end      the file ends after 3 calls; a version 1 trace has no closing record"},
      {"absurd_n_with_a_valid_checksum",
       [] { return with_block([](Call& c) {
              c.arguments = {{Argument::n, 1000000000000}};
            }); }, 2,
       "damaged: record 2 (at byte 94) does not decode: N = 1000000000000, more components than a "
       "complete record of QW_HCR_UKINGEQN holds"},
      {"millions_of_residuals",
       [] {
         return with_block([](Call& c) {
           c.request = 'R';
           c.outputs = output_nz | output_f;
           c.f.assign(3000000, 1.0);
         });
       },
       2, "a count of 3000000 for the residuals, where QW_HCR_UKINGEQN has at most 25"},
      {"a_million_structure_entries",
       [] {
         return with_block([](Call& c) {
           c.irow.assign(1000000, 1);
           c.jcol.assign(1000000, 110);
         });
       },
       2, "a count of 1000000 for IROW, where QW_HCR_UKINGEQN has at most 461"},
      {"header_clock_at_the_end_of_its_range",
       [] {
         Header h = header();
         h.opened_unix_ns = std::numeric_limits<std::int64_t>::max();
         return trace_bytes(h, calls(), Closing{3, Ending::unloaded, ""});
       },
       0, "(beyond the calendar to beyond the calendar)"},
      {"negative_header_clock",
       [] {
         Header h = header();
         h.opened_unix_ns = -1;
         return trace_bytes(h, calls(), Closing{3, Ending::unloaded, ""});
       },
       2, "damaged header: a wall clock of -1 ns, before 1970"},
      {"record_time_beyond_the_monotonic_clock",
       [] {
         std::vector<Call> c = calls();
         c[2].start_ns = std::uint64_t{1} << 63;
         return trace_bytes(header(), c, Closing{3, Ending::unloaded, ""});
       },
       2, "damaged: record 3 (at byte "},
      {"closing_record_with_another_count",
       [] {
         return trace_bytes(header(), calls(), Closing{7, Ending::unloaded, ""});
       },
       2, "damaged: the closing record (at byte 287) counts 7 records, the file holds 3 before it"},
      {"bytes_after_the_closing_record",
       [] {
         auto b = trace_bytes(header(), calls(), Closing{3, Ending::unloaded, ""});
         b.push_back(0);
         return b;
       },
       2, "damaged: the file goes on after the closing record (at byte 287), which ends at byte"},
  };
  return table;
}

class DamagedTrace : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedTrace, ExitStatusAndWhatWasFound) {
  const Damage& d = GetParam();
  const fs::path path = scratch() / (d.name + ".trace");
  write_bytes(path, d.bytes());
  const Result info = run(hcrhost + " trace-info " + path.string());
  EXPECT_EQ(info.status, d.status) << info.out << info.err;
  EXPECT_NE((info.out + info.err).find(d.message), std::string::npos) << info.out << info.err;
  if (d.status != 0) {
    EXPECT_NE(info.err.find(path.string()), std::string::npos) << info.err;
    // Replay reads the file with the same reader: the same fault, the same
    // status, after replaying the records before it.
    const Result replay = run(hcrhost + " replay " + path.string());
    EXPECT_EQ(replay.status, d.status) << replay.out << replay.err;
    EXPECT_NE(replay.err.find(d.message), std::string::npos) << replay.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedTrace, ::testing::ValuesIn(damages()),
                         [](const auto& param) { return param.param.name; });

// A directory, a FIFO with no writer and a device are refused at once, not
// read (a FIFO would wait for a writer for ever, /dev/zero never ends).
TEST(DamagedTrace, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
  const fs::path dir = scratch();
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<fs::path, std::string> cases[] = {
      {dir, "a directory, not a trace file"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
  };
  for (const auto& [path, message] : cases) {
    for (const char* command : {" trace-info ", " replay "}) {
      const Result r = run("timeout 10 " + hcrhost + command + path.string());
      EXPECT_EQ(r.status, 2) << command << path << r.err;
      EXPECT_NE(r.err.find(message), std::string::npos) << command << path << r.err;
    }
  }
}

}  // namespace
}  // namespace hcrkin::trace::test
