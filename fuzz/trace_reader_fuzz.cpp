// The trace reader, as hcrhost trace-info runs it: any bytes as a trace
// file. The header is checked, every record decoded (each count bounded by
// what its export can hold), summed up with checked arithmetic and printed in
// readable form, and the end of the file told. A fault of the file must be a
// TraceError, never a crash, an overflow, an allocation beyond what the
// input's counts allow or a hang.
//
// Seeds (fuzz/corpus/trace_reader): the damaged and closed traces that
// tests/trace/damaged_test.cpp builds, in versions 1 and 2, and the first
// records of a recorded example run, each cut to at most 4096 bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "trace/readable.h"
#include "trace/reader.h"
#include "trace/summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hcrkin::trace;
  try {
    Reader reader("input", data, size);
    const Header& h = reader.header();
    std::ostringstream out;
    out << utc_time(h.opened_unix_ns) << h.library;
    Summary summary;
    Call call;
    try {
      while (reader.next(call)) {
        summary.add(call);
        print_call(out, call, reader.records(), "  ", 0);
      }
      out << end_status(reader) << end_text(reader);
    } catch (const TraceError&) {
    }
    if (summary.records > 0) {
      for (const std::uint64_t t : {summary.first_ns, summary.last_ns}) {
        if (auto at = wall_clock(h, t)) out << utc_time(*at);
      }
      out << duration(summary.last_ns - summary.first_ns);
    }
  } catch (const TraceError&) {
  }
  return 0;
}
