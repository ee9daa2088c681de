// What hcrhost trace-info reports of a trace, gathered record by record: the
// calls by export and request, the time they span, the threads, and how the
// file ends. Every sum over the records' fields is checked: a record's times
// are within the monotonic clock's range (the reader sees to that), and a
// time that would fall beyond the calendar is said to be so, not wrapped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trace/call.h"
#include "trace/reader.h"

namespace hcrkin::trace {

// Calls of one export by request, in the order the requests first occur.
struct ExportCounts {
  std::vector<std::pair<std::string, std::uint64_t>> requests;
  std::unordered_map<std::string, std::size_t> index;  // into requests
  std::uint64_t total = 0;

  void add(const std::string& request);
};

struct Summary {
  std::uint64_t records = 0;
  std::uint64_t services = 0;
  std::uint64_t nested = 0;
  std::uint64_t incomplete = 0;
  std::uint64_t first_ns = 0;  // earliest start, since the trace was opened
  std::uint64_t last_ns = 0;   // latest end
  std::set<std::uint64_t> threads;
  std::map<int, ExportCounts> exports;  // by export code

  void add(const Call& call);
};

// The wall-clock time `offset_ns` after the trace was opened, or nothing
// when it lies beyond what a signed 64-bit count of nanoseconds since 1970
// holds.
std::optional<std::int64_t> wall_clock(const Header& header, std::uint64_t offset_ns);

// How the records of a trace end, once the reader has reached the end:
// "closed", "stopped", "unclosed", "unmarked" (version 1).
const char* end_status(const Reader& reader);
// The same as a sentence: what the file holds at its end.
std::string end_text(const Reader& reader);

}  // namespace hcrkin::trace
