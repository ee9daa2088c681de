/*
 * Folds a trace's calls, one by one, into counts, sets and a time span, and words how the file
 * ended. Summary::add passes each call's request label on to the tally of its export. end_status
 * and end_text ask the Reader instead, so they are meaningful only once it has run out of calls.
 */
#include "trace/summary.h"

#include <algorithm>
#include <limits>

#include "trace/readable.h"

namespace hcrkin::trace {

void ExportCounts::add(const std::string& request) {
  ++total;
  // The stored index is the slot a new label is about to take; a known label keeps its old one.
  // Labels J, R, J give slots 0, 1, 0 and counts J 2, R 1.
  const auto [it, added] = index.try_emplace(request, requests.size());
  if (added) {
    requests.emplace_back(request, 1);
  } else {
    ++requests[it->second].second;
  }
}

void Summary::add(const Call& call) {
  // The reader keeps start and duration within the monotonic clock's range,
  // 2^63 - 1 ns each, so their sum fits.
  const std::uint64_t end = call.start_ns + call.duration_ns;
  // Must run before ++records: zero marks the first call, without which first_ns would stay 0.
  // Calls are recorded as they complete, so an outer call can follow a nested one yet start
  // earlier.
  first_ns = records == 0 ? call.start_ns : std::min(first_ns, call.start_ns);
  last_ns = records == 0 ? end : std::max(last_ns, end);
  ++records;
  exports[static_cast<int>(call.export_id)].add(request_label(call));
  threads.insert(call.thread);
  nested += (call.flags & flag_nested) != 0;
  incomplete += (call.flags & flag_incomplete) != 0;
  services += call.services.size();
}

std::optional<std::int64_t> wall_clock(const Header& header, std::uint64_t offset_ns) {
  // Checked before the cast, which would turn a larger offset into a negative one and yield an
  // earlier time.
  if (offset_ns > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  std::int64_t at = 0;
  if (__builtin_add_overflow(header.opened_unix_ns, static_cast<std::int64_t>(offset_ns), &at)) {
    return std::nullopt;
  }
  return at;
}

const char* end_status(const Reader& reader) {
  switch (reader.end()) {
    case TraceEnd::closed:
      return reader.closing() && reader.closing()->ending == Ending::stopped ? "stopped" : "closed";
    case TraceEnd::unclosed:
      return "unclosed";
    case TraceEnd::unmarked:
      return "unmarked";
    // A reader still midway counts as a fault.
    case TraceEnd::reading:
      break;
  }
  return "fault";
}

std::string end_text(const Reader& reader) {
  const std::string calls =
      std::to_string(reader.records()) + (reader.records() == 1 ? " call" : " calls");
  switch (reader.end()) {
    case TraceEnd::closed:
      if (reader.closing() && reader.closing()->ending == Ending::stopped) {
        return "closed early: the recording library stopped recording after " + calls + ": " +
               reader.closing()->reason;
      }
      return "closed by the recording library when it was unloaded (" + calls + ")";
    case TraceEnd::unclosed:
      return "not closed: the file ends at byte " + std::to_string(reader.offset()) + ", after " +
             calls +
             ", without the closing record the recording library writes when it is unloaded";
    case TraceEnd::unmarked:
      return "the file ends after " + calls + "; a version 1 trace has no closing record";
    case TraceEnd::reading:
      break;
  }
  return "the file could not be read to its end";
}

}  // namespace hcrkin::trace
