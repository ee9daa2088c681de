// hcrhost replay TRACE [--lib PATH]: re-executes every call of a trace that
// libhcrkin-trace.so recorded, in the recorded order, against a freshly
// loaded build of the library, and reports each call whose answer differs.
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
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "plugin.h"
#include "replay_answers.h"
#include "replay_diff.h"
#include "replay_setup.h"
#include "trace/readable.h"
#include "trace/reader.h"

namespace hcrhost {
namespace {

namespace trace = hcrkin::trace;
using replay::Arrays;
using replay::Differences;
using replay::Listings;
using replay::ReplayHost;
using trace::Call;

struct ReplayCommand {
  std::string trace;
  std::string library;           // empty: the library of this build tree
  std::size_t max_entries = 10;  // differing entries listed per call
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

// Sets up, calls, answers and compares one recorded call, and reports it when
// it was not replayed or did not replay identically.
void replay_call(const Call& c, std::uint64_t number, const hcrkin::conformance::Exports& exports,
                 ReplayHost& host, Listings& listings, std::size_t shown, std::ostream& out,
                 Totals& totals) {
  const std::string heading = "record " + std::to_string(number) + ": " + trace::call_label(c);
  listings.note(c);
  if ((c.flags & trace::flag_incomplete) != 0) {
    out << heading << ": not replayed: the recorder could not capture it completely\n";
    ++totals.skipped;
    return;
  }
  Arrays a;
  if (auto why = replay::prepare(c, a)) {
    out << heading << ": not replayed: " << *why << "\n";
    ++totals.skipped;
    return;
  }
  host.begin(c, a);
  const bool called = replay::invoke(exports, c, a);
  const std::vector<std::string> divergences = host.end();
  if (!called) {
    out << heading << ": not replayed: the library lacks " << trace::export_name(c.export_id)
        << "\n";
    ++totals.skipped;
    return;
  }
  ++totals.replayed;
  Differences d(shown);
  replay::compare(c, a, listings, d);
  if (d.count() == 0 && divergences.empty()) {
    ++totals.identical;
    return;
  }
  if (d.count() > 0) {
    ++totals.differed;
    totals.entries += d.count();
    out << heading << ": " << d.count() << (d.count() == 1 ? " entry differs" : " entries differ")
        << "\n";
    for (const auto& line : d.lines()) out << "    " << line << "\n";
    if (d.count() > d.lines().size()) {
      out << "    ... and " << d.count() - d.lines().size() << " more\n";
    }
  }
  if (!divergences.empty()) {
    ++totals.diverged;
    out << heading << ": the host-service calls diverge from the recorded ones\n";
    for (std::size_t i = 0; i < divergences.size() && i < shown; ++i) {
      out << "    " << divergences[i] << "\n";
    }
    if (divergences.size() > shown)
      out << "    ... and " << divergences.size() - shown << " more\n";
  }
}

// Returns 0 when every call replayed identically, 1 when any differed,
// 2 for a bad or truncated trace (after replaying what precedes the fault),
// 3 when the library cannot be loaded.
int run_replay(const ReplayCommand& command, std::ostream& out, std::ostream& err) {
  std::optional<trace::Reader> reader;
  try {
    reader.emplace(command.trace);
  } catch (const trace::TraceError& e) {
    err << "hcrhost replay: " << e.what() << "\n";
    return kExitBadInput;
  }
  // A replay records nothing: the recording library, loaded to be replayed
  // against, must not write a trace of its own (over this one, perhaps).
  ::unsetenv("HCRKIN_TRACE");
  const std::string library = command.library.empty() ? default_library_path() : command.library;
  std::optional<Plugin> plugin;
  try {
    plugin.emplace(library);
  } catch (const std::exception& e) {
    err << "hcrhost replay: " << e.what() << "\n";
    return kExitNoLibrary;
  }
  const trace::Header& h = reader->header();
  out << "replay of " << command.trace << "\n  recorded by " << h.library << " in process "
      << h.process << ", " << trace::utc_time(h.opened_unix_ns) << "\n  against " << library
      << "\n";

  ReplayHost host;
  ScopedAnswerSource answers(host);
  Listings listings;
  Totals totals;
  Call call;
  std::string fault;
  try {
    while (reader->next(call)) {
      replay_call(call, reader->records(), plugin->exports(), host, listings, command.max_entries,
                  out, totals);
    }
  } catch (const trace::TraceError& e) {
    fault = e.what();
  }
  for (const auto& s : host.stray()) out << "host service: " << s << "\n";

  const std::uint64_t records = reader->records();
  out << "summary: " << records << (records == 1 ? " call" : " calls") << " recorded, "
      << totals.replayed << " replayed: " << totals.identical << " identical, " << totals.differed
      << " with differing outputs (" << totals.entries
      << (totals.entries == 1 ? " entry" : " entries") << "), " << totals.diverged
      << " with diverging host-service calls";
  if (totals.skipped > 0) out << ", " << totals.skipped << " not replayed";
  out << "\n";
  if (!fault.empty()) {
    err << "hcrhost replay: " << fault << "\n";
    return kExitBadInput;
  }
  const bool clean =
      totals.differed == 0 && totals.diverged == 0 && totals.skipped == 0 && host.stray().empty();
  return clean ? 0 : kExitFailed;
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
  sub->footer("Example:\n  hcrhost replay /tmp/run.trace --lib build/lib/libhcrkin.so --entries 5");
  return {sub, [command] { return run_replay(*command, std::cout, std::cerr); }};
}

}  // namespace hcrhost
