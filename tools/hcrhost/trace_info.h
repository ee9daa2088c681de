// hcrhost trace-info TRACE: what a trace that libhcrkin-trace.so recorded
// holds: the calls by export and request, the time they span, and the first
// records in readable form. Reading the whole file also checks it: a
// truncated or damaged trace is reported with the record where it breaks.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <ostream>
#include <string>

namespace hcrhost {

struct TraceInfoCommand {
  std::string trace;
  std::size_t records = 5;  // records shown in readable form
  std::size_t values = 8;   // entries shown of each array (0: all)
};

// Registers the subcommand; main dispatches to run_trace_info when it was
// given.
CLI::App* add_trace_info_command(CLI::App& app, TraceInfoCommand& command);

// Returns 0, or 2 for a bad or truncated trace (after reporting the records
// before the fault).
int run_trace_info(const TraceInfoCommand& command, std::ostream& out, std::ostream& err);

}  // namespace hcrhost
