// hcrhost trace-info TRACE: what a trace that libhcrkin-trace.so recorded
// holds: the calls by export and request, the time they span, and the first
// records in readable form. Reading the whole file also checks it: a
// truncated or damaged trace is reported with the record where it breaks.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "trace/readable.h"
#include "trace/reader.h"

namespace hcrhost {
namespace {

namespace trace = hcrkin::trace;

struct TraceInfoCommand {
  std::string trace;
  std::size_t records = 5;  // records shown in readable form
  std::size_t values = 8;   // entries shown of each array (0: all)
};

// Calls of one export by request, in the order the requests first occur.
struct ExportCounts {
  std::vector<std::pair<std::string, std::uint64_t>> requests;
  std::uint64_t total = 0;

  void add(const std::string& request) {
    ++total;
    for (auto& [r, n] : requests) {
      if (r == request) {
        ++n;
        return;
      }
    }
    requests.emplace_back(request, 1);
  }
};

// Returns 0, or 2 for a bad or truncated trace (after reporting the records
// before the fault).
int run_trace_info(const TraceInfoCommand& command, std::ostream& out, std::ostream& err) {
  std::optional<trace::Reader> reader;
  try {
    reader.emplace(command.trace);
  } catch (const trace::TraceError& e) {
    err << "hcrhost trace-info: " << e.what() << "\n";
    return kExitBadInput;
  }
  const trace::Header& h = reader->header();
  out << "trace    " << command.trace << "\n"
      << "format   version " << h.version << ", recorded by " << h.library << " in process "
      << h.process << "\n"
      << "opened   " << trace::utc_time(h.opened_unix_ns) << "\n";

  std::map<int, ExportCounts> counts;
  std::set<std::uint64_t> threads;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t nested = 0;
  std::uint64_t incomplete = 0;
  std::uint64_t services = 0;
  std::vector<std::string> shown;
  trace::Call call;
  std::string fault;
  try {
    while (reader->next(call)) {
      const std::uint64_t end = call.start_ns + call.duration_ns;
      first = reader->records() == 1 ? call.start_ns : std::min(first, call.start_ns);
      last = std::max(last, end);
      counts[static_cast<int>(call.export_id)].add(trace::request_label(call));
      threads.insert(call.thread);
      nested += (call.flags & trace::flag_nested) != 0;
      incomplete += (call.flags & trace::flag_incomplete) != 0;
      services += call.services.size();
      if (shown.size() < command.records) {
        std::ostringstream s;
        trace::print_call(s, call, reader->records(), "  ", command.values);
        shown.push_back(s.str());
      }
    }
  } catch (const trace::TraceError& e) {
    fault = e.what();
  }

  const std::uint64_t records = reader->records();
  out << "records  " << records << " calls, " << services << " host-service calls, "
      << reader->record_bytes() << " bytes of records";
  if (records > 0) {
    const double per = static_cast<double>(reader->record_bytes()) / static_cast<double>(records);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, " (%.0f bytes per call; a million such calls: %.0f MB)",
                  per, per);
    out << buffer;
  }
  out << "\n";
  if (records > 0) {
    out << "span     first call at +" << trace::duration(first) << ", last ends at +"
        << trace::duration(last) << ": " << trace::duration(last - first) << " ("
        << trace::utc_time(h.opened_unix_ns + static_cast<std::int64_t>(first)) << " to "
        << trace::utc_time(h.opened_unix_ns + static_cast<std::int64_t>(last)) << ")\n";
    out << "threads  " << threads.size();
    if (nested > 0) out << "; " << nested << " calls made from inside a host service";
    if (incomplete > 0) out << "; " << incomplete << " incomplete records (not replayable)";
    out << "\n";
  }

  out << "\ncalls by export and request\n";
  for (const auto& [code, c] : counts) {
    char line[64];
    std::snprintf(line, sizeof line, "  %-16s %8llu  ",
                  std::string(trace::export_name(static_cast<trace::Export>(code))).c_str(),
                  static_cast<unsigned long long>(c.total));
    out << line;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      out << (i == 0 ? "(" : ", ") << c.requests[i].first << ": " << c.requests[i].second;
    }
    out << ")\n";
  }
  if (!shown.empty()) {
    out << "\nfirst " << shown.size() << (shown.size() == 1 ? " record\n" : " records\n");
    for (const auto& s : shown) out << s;
  }
  if (!fault.empty()) {
    err << "hcrhost trace-info: " << fault << "\n";
    return kExitBadInput;
  }
  return 0;
}

}  // namespace

Subcommand add_trace_info_command(CLI::App& app) {
  auto command = std::make_shared<TraceInfoCommand>();
  auto* sub = app.add_subcommand("trace-info", "summarise a trace recorded by libhcrkin-trace.so");
  sub->add_option("trace", command->trace, "trace file (HCRKIN_TRACE of the recording)")
      ->required();
  sub->add_option("--records", command->records, "records shown in readable form (default 5)");
  sub->add_option("--values", command->values,
                  "entries shown of each array of those records (default 8, 0: all)");
  sub->footer("Example:\n  hcrhost trace-info /tmp/run.trace --records 3 --values 0");
  return {sub, [command] { return run_trace_info(*command, std::cout, std::cerr); }};
}

}  // namespace hcrhost
