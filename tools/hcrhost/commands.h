// The subcommands of hcrhost, one source file each. A subcommand is
// registered in one way: its file's add_<name>_command declares the
// subcommand and its options on the command line and returns the runner that
// main calls when the subcommand was given. main.cpp only registers and
// dispatches.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "hostlib/field_path.h"
#include "hostlib/plugin.h"
#include "hostlib/plugin_call.h"
#include "hostlib/side_file.h"

namespace hcrhost {

// Exit codes: 0 success, 1 a check failed or a solve did not converge (a
// plug-in that breaks the call protocol, with counts or positions beyond the
// host's arrays, included), 2 bad input (case file, trace file, options, a
// design target of run that its freed input cannot move),
// 3 the library could not be loaded, 4 the results were printed in full but
// a file asked for (a picture, a CSV, check --junit) could not be written
// (kExitSideFileNotWritten, side_file.h), 5 the plug-in crashed, hung or
// ended the process while being loaded (every subcommand that loads it:
// check, run, sweep, sensitivity, fit), crashed or did not return from a
// call (run, check), or handed a host service a text length it does not
// believe (run; check reports these as FAIL lines), 6 the results could not
// be written: standard output failed (a full disk, a closed pipe with
// SIGPIPE ignored) or, for merge, --output and standard output both did,
// 7 an unexpected error escaped the subcommand (memory that ran out, a bug):
// main reports it in one message, 8 a fit converged but its data do not
// determine every parameter (the report names the combinations), 9 a cycle
// solved whose end-of-run temperature gives no run length (at or below the
// start-of-run temperature, or not reached: docs/run-length.md), 130 a fit
// stopped by SIGINT (the shell's 128 + 2), which reports the best point it
// had. The host library reports
// a fault in a call; main() has it end the process with kExitPluginFault
// (set_fault_exit, plugin_call.h).
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitNoLibrary = 3;
inline constexpr int kExitPluginFault = 5;
inline constexpr int kExitResultsNotWritten = 6;
inline constexpr int kExitUnexpected = 7;
inline constexpr int kExitNotIdentifiable = 8;
inline constexpr int kExitNoRunLength = 9;
inline constexpr int kExitInterrupted = 130;

// load_plugin (hostlib/plugin.h) for a subcommand that needs every export
// (load.cpp): on failure it says why on stderr after `command` ("hcrhost
// fit"), naming the missing exports, and gives null and the exit status in
// `exit_code` (kExitPluginFault for a load that crashed or hung,
// kExitNoLibrary otherwise).
std::unique_ptr<Plugin> load_complete_plugin(const std::string& command, const std::string& path,
                                             double time_limit, int& exit_code);

// A registered subcommand: its part of the command line and what running it
// does. The runner holds the options the parser fills and returns the exit
// code.
struct Subcommand {
  CLI::App* app;
  std::function<int()> run;
};

Subcommand add_run_command(CLI::App& app);         // run.cpp
Subcommand add_check_command(CLI::App& app);       // check.cpp
Subcommand add_describe_command(CLI::App& app);    // describe.cpp
Subcommand add_replay_command(CLI::App& app);      // replay.cpp
Subcommand add_trace_info_command(CLI::App& app);  // trace_info.cpp
Subcommand add_sweep_command(CLI::App& app);       // sweep_command.cpp
Subcommand add_merge_command(CLI::App& app);       // merge_command.cpp

// Studies on a bed (tools/fit).
Subcommand add_sensitivity_command(CLI::App& app);  // sensitivity_command.cpp
Subcommand add_fit_command(CLI::App& app);          // fit_command.cpp
// The reactor over a catalyst cycle (tools/cycle).
Subcommand add_cycle_command(CLI::App& app);  // cycle_command.cpp

// Options of the subcommands that load the library and answer its host
// services with this host's own (run, check).
struct CommonOptions {
  std::string library;                     // empty: the library of this build or installed tree
  bool log_services = false;               // print every host-service call to stderr
  double timeout = kDefaultCallTimeLimit;  // seconds, see --timeout
};

inline void add_common_options(CLI::App& sub, CommonOptions& common) {
  sub.add_option("--lib", common.library,
                 "path of libhcrkin.so (default: the library of this build or installed tree)");
  sub.add_flag("--log-services", common.log_services,
               "print every host-service call with its arguments to stderr");
  // The calls into the plug-in are timed from the moment the option is read.
  sub.add_option_function<double>(
         "--timeout",
         [&common](double seconds) {
           common.timeout = seconds;
           set_call_time_limit(seconds);
         },
         "time limit in seconds (default 10): of each call into the plug-in (run), of each "
         "check, its calls included (check)")
      ->check(CLI::Range(0.01, 86400.0));
}

}  // namespace hcrhost
