// hcrhost replay TRACE [--lib PATH]: re-executes every call of a trace that
// libhcrkin-trace.so recorded, in the recorded order, against a freshly
// loaded build of the library, and reports each call whose answer differs.
//
// Each call gets arrays of its own: X holds the recorded values at the
// positions the call read and a sentinel NaN everywhere else, the index
// record the recorded entries (the others point at a sentinel), the output
// arrays the sentinel. The library's host-service calls are answered from
// the trace (the recorded answers, in the recorded order); a call of another
// service, or with other arguments, is reported as a divergence. After the
// call every output the recorded call wrote is compared bit for bit, and
// every other element of every array must still hold the sentinel.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <ostream>
#include <string>

namespace hcrhost {

struct ReplayCommand {
  std::string trace;
  std::string library;           // empty: the library of this build tree
  std::size_t max_entries = 10;  // differing entries listed per call
};

// Registers the subcommand; main dispatches to run_replay when it was given.
CLI::App* add_replay_command(CLI::App& app, ReplayCommand& command);

// Returns 0 when every call replayed identically, 1 when any differed,
// 2 for a bad or truncated trace (after replaying what precedes the fault),
// 3 when the library cannot be loaded.
int run_replay(const ReplayCommand& command, std::ostream& out, std::ostream& err);

}  // namespace hcrhost
