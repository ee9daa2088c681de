// hcrhost: the reference host of hcrkin. It loads libhcrkin.so with dlopen
// as a simulator does, provides the host services itself, and
//   hcrhost run CASE.json   solves a reactor case with the library's
//                           equations and user models;
//   hcrhost check           reports the library's conformance to its ABI;
//   hcrhost describe        describes every export for integrators;
//   hcrhost replay TRACE    replays the calls libhcrkin-trace.so recorded;
//   hcrhost trace-info TRACE  summarises such a trace.
// Each subcommand lives in its own file (commands.h lists them).
#include <CLI/CLI.hpp>

#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{"hcrhost: the reference host of the hcrkin plug-in library"};
  app.require_subcommand(1);

  // In the order --help lists them.
  const hcrhost::Subcommand subcommands[] = {
      hcrhost::add_run_command(app),        hcrhost::add_check_command(app),
      hcrhost::add_describe_command(app),   hcrhost::add_replay_command(app),
      hcrhost::add_trace_info_command(app),
  };

  CLI11_PARSE(app, argc, argv);

  for (const auto& subcommand : subcommands) {
    if (subcommand.app->parsed()) return subcommand.run();
  }
  return hcrhost::kExitBadInput;  // not reached: the parser requires one subcommand
}
