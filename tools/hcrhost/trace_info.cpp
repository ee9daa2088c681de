// hcrhost trace-info TRACE: what a trace that libhcrkin-trace.so recorded
// holds: the calls by export and request, the time they span, how the file
// ends, and the first records in readable form; or (--json) the same as one
// JSON document (docs/trace-info-schema.json). Reading the whole file also
// checks it: a truncated or damaged trace is reported with the record where
// it breaks.
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "trace/readable.h"
#include "trace/reader.h"
#include "trace/summary.h"

namespace hcrhost {
namespace {

namespace trace = hcrkin::trace;
using json = nlohmann::ordered_json;

// The layout of the --json document; a change of it changes this number and
// the schema together.
constexpr int trace_info_format_version = 1;

// Filled by the parser. The records field limits only what is shown, not what is read: the summary
// covers the trace up to its end or its fault.
struct TraceInfoCommand {
  std::string trace;
  std::size_t records = 5;  // records shown in readable form
  std::size_t values = 8;   // entries shown of each array (0: all)
  bool json = false;
};

// A wall-clock time as text, or null beyond the calendar.
json utc_json(const trace::Header& h, std::uint64_t offset) {
  const std::optional<std::int64_t> at = trace::wall_clock(h, offset);
  return at ? json(trace::utc_time(*at)) : json(nullptr);
}

// The text form of utc_json: the same conversion, with words in place of null.
std::string utc_text(const trace::Header& h, std::uint64_t offset) {
  const std::optional<std::int64_t> at = trace::wall_clock(h, offset);
  return at ? trace::utc_time(*at) : "beyond the calendar";
}

// Turns the flag bits into booleans and gives the host-service calls as a count, without their
// contents. ordered_json keeps the keys in the order written here.
json record_json(const trace::Call& c, std::uint64_t number) {
  return {{"record", number},
          {"export", std::string(trace::export_name(c.export_id))},
          {"request", trace::request_label(c)},
          {"start_ns", c.start_ns},
          {"duration_ns", c.duration_ns},
          {"thread", c.thread},
          {"nested", (c.flags & trace::flag_nested) != 0},
          {"incomplete", (c.flags & trace::flag_incomplete) != 0},
          {"host_service_calls", c.services.size()}};
}

// A fault takes the place of the reader's own end status and text. The reason stays null unless
// the trace has a closing record that gives one and no fault was met.
json end_json(const trace::Reader& reader, const std::string& fault) {
  json end = {{"status", fault.empty() ? trace::end_status(reader) : "fault"},
              {"text", fault.empty() ? trace::end_text(reader) : fault},
              {"reason", nullptr}};
  if (fault.empty() && reader.closing() && !reader.closing()->reason.empty()) {
    end["reason"] = reader.closing()->reason;
  }
  return end;
}

// The head shared by the full document and the one for a trace that could not be opened, so that a
// consumer can check the format in both. nlohmann/json makes an object of a list of pairs whose
// first items are strings.
json document(const std::string& path) {
  return {{"format", "hcrkin-trace-info"},
          {"format_version", trace_info_format_version},
          {"trace", path}};
}

// Returns 0, or 2 for a bad or truncated trace (after reporting the records
// before the fault).
int run_trace_info(const TraceInfoCommand& command, std::ostream& out, std::ostream& err) {
  // Optional, so that it can be built inside the try block and still be used after it.
  std::optional<trace::Reader> reader;
  try {
    reader.emplace(command.trace);
  } catch (const trace::TraceError& e) {
    err << "hcrhost trace-info: " << e.what() << "\n";
    // Even a trace that cannot be opened gives a JSON document, with a null header and the fault
    // in it.
    if (command.json) {
      json doc = document(command.trace);
      doc["header"] = nullptr;
      doc["fault"] = e.what();
      // The replace handler puts U+FFFD for bytes that are not valid UTF-8, which a path may hold;
      // by default dump would throw.
      out << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    }
    return kExitBadInput;
  }
  const trace::Header& h = reader->header();

  trace::Summary summary;
  std::vector<std::string> shown;
  json shown_json = json::array();
  trace::Call call;
  std::string fault;
  try {
    // The same call object is filled again for each record, so what is to be shown is rendered at
    // once. Each record read reaches the summary; only the first command.records of them are
    // rendered.
    while (reader->next(call)) {
      summary.add(call);
      if (shown.size() < command.records) {
        std::ostringstream s;
        trace::print_call(s, call, reader->records(), "  ", command.values);
        shown.push_back(s.str());
        shown_json.push_back(record_json(call, reader->records()));
      }
    }
  } catch (const trace::TraceError& e) {
    // Kept rather than reported here, so that the records before the fault are still summarised.
    // From here on an empty string means no fault.
    fault = e.what();
  }
  const std::uint64_t records = summary.records;

  if (command.json) {
    json doc = document(command.trace);
    doc["header"] = {{"version", h.version},
                     {"library", h.library},
                     {"process", h.process},
                     {"opened_unix_ns", h.opened_unix_ns},
                     {"opened_utc", trace::utc_time(h.opened_unix_ns)}};
    doc["records"] = {{"calls", records},
                      {"host_service_calls", summary.services},
                      {"bytes", reader->record_bytes()},
                      {"nested", summary.nested},
                      {"incomplete", summary.incomplete},
                      {"threads", summary.threads.size()}};
    // Without a record there is no first or last time, so the span is null rather than a pair of
    // zeros.
    doc["span"] = records == 0 ? json(nullptr)
                               : json{{"first_start_ns", summary.first_ns},
                                      {"last_end_ns", summary.last_ns},
                                      {"first_utc", utc_json(h, summary.first_ns)},
                                      {"last_utc", utc_json(h, summary.last_ns)}};
    json exports = json::array();
    // Keyed by the number of the export, which is cast back to get its name.
    for (const auto& [code, c] : summary.exports) {
      json requests = json::array();
      for (const auto& [request, n] : c.requests) {
        requests.push_back({{"request", request}, {"calls", n}});
      }
      exports.push_back(
          {{"export", std::string(trace::export_name(static_cast<trace::Export>(code)))},
           {"calls", c.total},
           {"requests", requests}});
    }
    doc["exports"] = exports;
    doc["first_records"] = shown_json;
    doc["end"] = end_json(*reader, fault);
    doc["fault"] = fault.empty() ? json(nullptr) : json(fault);
    out << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    out << "trace    " << command.trace << "\n"
        << "format   version " << h.version << ", recorded by " << h.library << " in process "
        << h.process << "\n"
        << "opened   " << trace::utc_time(h.opened_unix_ns) << "\n";
    out << "records  " << records << " calls, " << summary.services << " host-service calls, "
        << reader->record_bytes() << " bytes of records";
    if (records > 0) {
      const double per = static_cast<double>(reader->record_bytes()) / static_cast<double>(records);
      char buffer[96];
      // One number serves twice, as a million calls of n bytes take n million bytes: 3000 bytes in
      // 10 calls give 300 bytes per call and 300 MB.
      std::snprintf(buffer, sizeof buffer, " (%.0f bytes per call; a million such calls: %.0f MB)",
                    per, per);
      out << buffer;
    }
    out << "\n";
    if (records > 0) {
      out << "span     first call at +" << trace::duration(summary.first_ns) << ", last ends at +"
          << trace::duration(summary.last_ns) << ": "
          << trace::duration(summary.last_ns - summary.first_ns) << " ("
          << utc_text(h, summary.first_ns) << " to " << utc_text(h, summary.last_ns) << ")\n";
      out << "threads  " << summary.threads.size();
      // Nested and incomplete records are mentioned only when there are some; the JSON form gives
      // both counts in any case.
      if (summary.nested > 0) {
        out << "; " << summary.nested << " calls made from inside a host service";
      }
      if (summary.incomplete > 0) {
        out << "; " << summary.incomplete << " incomplete records (not replayable)";
      }
      out << "\n";
    }
    // With a fault there is no end line: the fault goes to standard error as the last step.
    if (fault.empty()) out << "end      " << trace::end_text(*reader) << "\n";

    out << "\ncalls by export and request\n";
    for (const auto& [code, c] : summary.exports) {
      char line[64];
      // The std::string gives %s a terminated name and lasts until snprintf returns; a long line
      // is cut at 63 characters rather than overrun the buffer.
      std::snprintf(line, sizeof line, "  %-16s %8llu  ",
                    std::string(trace::export_name(static_cast<trace::Export>(code))).c_str(),
                    static_cast<unsigned long long>(c.total));
      out << line;
      for (std::size_t i = 0; i < c.requests.size(); ++i) {
        // The first entry opens the bracket and later ones add a comma, as in (A: 1, B: 40).
        out << (i == 0 ? "(" : ", ") << c.requests[i].first << ": " << c.requests[i].second;
      }
      out << ")\n";
    }
    if (!shown.empty()) {
      out << "\nfirst " << shown.size() << (shown.size() == 1 ? " record\n" : " records\n");
      for (const auto& s : shown) out << s;
    }
  }
  // Comes after the output of both forms, so a damaged trace yields its summary and still ends in
  // a failure status.
  if (!fault.empty()) {
    err << "hcrhost trace-info: " << fault << "\n";
    return kExitBadInput;
  }
  return 0;
}

}  // namespace

Subcommand add_trace_info_command(CLI::App& app) {
  // Shared with the callback, since parsing fills the fields after this function has returned.
  auto command = std::make_shared<TraceInfoCommand>();
  auto* sub = app.add_subcommand("trace-info", "summarise a trace recorded by libhcrkin-trace.so");
  sub->add_option("trace", command->trace, "trace file (HCRKIN_TRACE of the recording)")
      ->required();
  sub->add_option("--records", command->records, "records shown in readable form (default 5)");
  sub->add_option("--values", command->values,
                  "entries shown of each array of those records (default 8, 0: all)");
  sub->add_flag("--json", command->json,
                "print the summary as one JSON document (docs/trace-info-schema.json)");
  sub->footer(
      "Exit status: 0 the trace reads to its end (closed or not: the \"end\" line says which),\n"
      "2 a bad, damaged or truncated trace (after the summary of the records before the fault).\n"
      "Example:\n  hcrhost trace-info /tmp/run.trace --records 3 --values 0");
  // The streams are passed in, so run_trace_info itself is not bound to the standard ones.
  return {sub, [command] { return run_trace_info(*command, std::cout, std::cerr); }};
}

}  // namespace hcrhost
