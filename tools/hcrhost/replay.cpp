// hcrhost replay TRACE [--lib PATH]: re-executes every call of a trace that
// libhcrkin-trace.so recorded, in the recorded order, against a freshly
// loaded build of the library, and reports each call whose answer differs;
// with --json, as one JSON document (docs/replay-schema.json).
//
// Each call is set up on arrays of its own (replay_setup.h), its host-service
// calls are answered from the trace (replay_answers.h), and its outputs and
// arrays are compared with the recorded ones (replay_diff.h). This file reads
// the trace, runs the calls in order and reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "hostlib/plugin.h"
#include "replay_answers.h"
#include "replay_diff.h"
#include "replay_setup.h"
#include "trace/readable.h"
#include "trace/reader.h"
#include "trace/summary.h"

namespace hcrhost {
namespace {

namespace trace = hcrkin::trace;
using json = nlohmann::ordered_json;
using replay::Arrays;
using replay::Differences;
using replay::Listings;
using replay::ReplayHost;
using trace::Call;

// The layout of the --json document; a change of it changes this number and
// the schema together.
constexpr int replay_format_version = 1;

struct ReplayCommand {
  std::string trace;
  std::string library;           // empty: the library of this build tree
  std::size_t max_entries = 10;  // differing entries listed per call
  bool json = false;
};

// The calls of the trace by outcome.
struct Totals {
  std::uint64_t replayed = 0;
  std::uint64_t identical = 0;
  std::uint64_t differed = 0;
  std::uint64_t entries = 0;
  std::uint64_t diverged = 0;
  std::uint64_t skipped = 0;
};

// What became of one call that did not replay identically.
struct Outcome {
  std::string not_replayed;  // why, when it was not
  std::size_t differing = 0;
  std::vector<std::string> differences;  // the first ones
  std::vector<std::string> divergences;  // all of them
};

// Sets up, calls, answers and compares one recorded call; nothing when it
// replayed identically.
std::optional<Outcome> replay_call(const Call& c, const hcrkin::conformance::Exports& exports,
                                   ReplayHost& host, Listings& listings, std::size_t shown,
                                   Totals& totals) {
  listings.note(c);
  Outcome o;
  if ((c.flags & trace::flag_incomplete) != 0) {
    o.not_replayed = "the recorder could not capture it completely";
    ++totals.skipped;
    return o;
  }
  Arrays a;
  if (auto why = replay::prepare(c, a)) {
    o.not_replayed = *why;
    ++totals.skipped;
    return o;
  }
  host.begin(c, a);
  const bool called = replay::invoke(exports, c, a);
  o.divergences = host.end();
  if (!called) {
    o.not_replayed = "the library lacks " + std::string(trace::export_name(c.export_id));
    o.divergences.clear();
    ++totals.skipped;
    return o;
  }
  ++totals.replayed;
  Differences d(shown);
  replay::compare(c, a, listings, d);
  if (d.count() == 0 && o.divergences.empty()) {
    ++totals.identical;
    return std::nullopt;
  }
  if (d.count() > 0) {
    ++totals.differed;
    totals.entries += d.count();
  }
  if (!o.divergences.empty()) ++totals.diverged;
  o.differing = d.count();
  o.differences = d.lines();
  return o;
}

void print_outcome(std::ostream& out, const std::string& heading, const Outcome& o,
                   std::size_t shown) {
  if (!o.not_replayed.empty()) {
    out << heading << ": not replayed: " << o.not_replayed << "\n";
    return;
  }
  if (o.differing > 0) {
    out << heading << ": " << o.differing
        << (o.differing == 1 ? " entry differs" : " entries differ") << "\n";
    for (const auto& line : o.differences) out << "    " << line << "\n";
    if (o.differing > o.differences.size()) {
      out << "    ... and " << o.differing - o.differences.size() << " more\n";
    }
  }
  if (!o.divergences.empty()) {
    out << heading << ": the host-service calls diverge from the recorded ones\n";
    for (std::size_t i = 0; i < o.divergences.size() && i < shown; ++i) {
      out << "    " << o.divergences[i] << "\n";
    }
    if (o.divergences.size() > shown) {
      out << "    ... and " << o.divergences.size() - shown << " more\n";
    }
  }
}

json outcome_json(const Call& c, std::uint64_t number, const Outcome& o, std::size_t shown) {
  json divergences = json::array();
  for (std::size_t i = 0; i < o.divergences.size() && i < shown; ++i) {
    divergences.push_back(o.divergences[i]);
  }
  return {{"record", number},
          {"export", std::string(trace::export_name(c.export_id))},
          {"request", trace::request_label(c)},
          {"not_replayed", o.not_replayed.empty() ? json(nullptr) : json(o.not_replayed)},
          {"differing_entries", o.differing},
          {"differences", o.differences},
          {"diverging_service_calls", o.divergences.size()},
          {"divergences", divergences}};
}

void print_json(std::ostream& out, const json& doc) {
  out << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

// Returns 0 when every call replayed identically, 1 when any differed,
// 2 for a bad or truncated trace (after replaying what precedes the fault),
// 3 when the library cannot be loaded.
int run_replay(const ReplayCommand& command, std::ostream& out, std::ostream& err) {
  const std::string library = command.library.empty() ? default_library_path() : command.library;
  json doc = {{"format", "hcrkin-replay"},
              {"format_version", replay_format_version},
              {"trace", command.trace},
              {"library", library},
              {"recorded_by", nullptr}};
  const auto give_up = [&](const std::string& message, int status) {
    err << "hcrhost replay: " << message << "\n";
    if (command.json) {
      doc["fault"] = message;
      doc["exit_status"] = status;
      print_json(out, doc);
    }
    return status;
  };
  std::optional<trace::Reader> reader;
  try {
    reader.emplace(command.trace);
  } catch (const trace::TraceError& e) {
    return give_up(e.what(), kExitBadInput);
  }
  // A replay records nothing: the recording library, loaded to be replayed
  // against, must not write a trace of its own (over this one, perhaps).
  ::unsetenv("HCRKIN_TRACE");
  std::optional<Plugin> plugin;
  try {
    plugin.emplace(library);
  } catch (const std::exception& e) {
    return give_up(e.what(), kExitNoLibrary);
  }
  const trace::Header& h = reader->header();
  doc["recorded_by"] = {{"library", h.library},
                        {"process", h.process},
                        {"format_version", h.version},
                        {"opened_utc", trace::utc_time(h.opened_unix_ns)}};
  if (!command.json) {
    out << "replay of " << command.trace << "\n  recorded by " << h.library << " in process "
        << h.process << ", " << trace::utc_time(h.opened_unix_ns) << "\n  against " << library
        << "\n";
  }

  ReplayHost host;
  ScopedAnswerSource answers(host);
  Listings listings;
  Totals totals;
  Call call;
  std::string fault;
  json records = json::array();
  try {
    while (reader->next(call)) {
      const std::optional<Outcome> o =
          replay_call(call, plugin->exports(), host, listings, command.max_entries, totals);
      if (!o) continue;
      if (command.json) {
        records.push_back(outcome_json(call, reader->records(), *o, command.max_entries));
      } else {
        print_outcome(
            out, "record " + std::to_string(reader->records()) + ": " + trace::call_label(call), *o,
            command.max_entries);
      }
    }
  } catch (const trace::TraceError& e) {
    fault = e.what();
  }

  const std::uint64_t recorded = reader->records();
  const bool clean =
      totals.differed == 0 && totals.diverged == 0 && totals.skipped == 0 && host.stray().empty();
  const int status = !fault.empty() ? kExitBadInput : clean ? 0 : kExitFailed;
  if (command.json) {
    doc["records"] = records;
    doc["stray_service_calls"] = host.stray();
    doc["summary"] = {{"recorded", recorded},
                      {"replayed", totals.replayed},
                      {"identical", totals.identical},
                      {"differed", totals.differed},
                      {"differing_entries", totals.entries},
                      {"diverged", totals.diverged},
                      {"not_replayed", totals.skipped}};
    doc["end"] = {{"status", fault.empty() ? trace::end_status(*reader) : "fault"},
                  {"text", fault.empty() ? trace::end_text(*reader) : fault}};
    doc["fault"] = fault.empty() ? json(nullptr) : json(fault);
    doc["exit_status"] = status;
    print_json(out, doc);
  } else {
    for (const auto& s : host.stray()) out << "host service: " << s << "\n";
    if (fault.empty()) out << "trace end: " << trace::end_text(*reader) << "\n";
    out << "summary: " << recorded << (recorded == 1 ? " call" : " calls") << " recorded, "
        << totals.replayed << " replayed: " << totals.identical << " identical, " << totals.differed
        << " with differing outputs (" << totals.entries
        << (totals.entries == 1 ? " entry" : " entries") << "), " << totals.diverged
        << " with diverging host-service calls";
    if (totals.skipped > 0) out << ", " << totals.skipped << " not replayed";
    out << "\n";
  }
  if (!fault.empty()) err << "hcrhost replay: " << fault << "\n";
  return status;
}

}  // namespace

Subcommand add_replay_command(CLI::App& app) {
  auto command = std::make_shared<ReplayCommand>();
  auto* sub = app.add_subcommand(
      "replay", "re-execute the calls of a trace (libhcrkin-trace.so) and report differences");
  sub->add_option("trace", command->trace, "trace file (HCRKIN_TRACE of the recording)")
      ->required();
  sub->add_option(
      "--lib", command->library,
      "path of the library to replay against (default: libhcrkin.so of this build tree)");
  sub->add_option("--entries", command->max_entries,
                  "differing entries listed per call (default 10)");
  sub->add_flag("--json", command->json,
                "print the outcome as one JSON document (docs/replay-schema.json)");
  sub->footer(
      "Exit status: 0 every call replayed identically, 1 a call differed, diverged or could not\n"
      "be replayed, 2 a bad, damaged or truncated trace (after replaying the records before\n"
      "the fault), 3 the library cannot be loaded.\n"
      "Example:\n  hcrhost replay /tmp/run.trace --lib build/lib/libhcrkin.so --entries 5");
  return {sub, [command] { return run_replay(*command, std::cout, std::cerr); }};
}

}  // namespace hcrhost
