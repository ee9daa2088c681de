// hcrhost: the reference host of hcrkin. It loads libhcrkin.so with dlopen
// as a simulator does, provides the host services itself, and
//   hcrhost run CASE.json   solves a reactor case with the library's
//                           equations and user models;
//   hcrhost check           reports the library's conformance to its ABI;
//   hcrhost describe        describes every export for integrators;
//   hcrhost replay TRACE    replays the calls libhcrkin-trace.so recorded;
//   hcrhost trace-info TRACE  summarises such a trace.
#include <CLI/CLI.hpp>
#include <iostream>

#include "commands.h"
#include "describe.h"
#include "replay.h"
#include "trace_info.h"

int main(int argc, char** argv) {
  CLI::App app{"hcrhost: the reference host of the hcrkin plug-in library"};
  app.require_subcommand(1);

  auto add_common = [](CLI::App* sub, hcrhost::CommonOptions& common) {
    sub->add_option("--lib", common.library,
                    "path of libhcrkin.so (default: the library of this build tree)");
    sub->add_flag("--log-services", common.log_services,
                  "print every host-service call with its arguments to stderr");
  };

  hcrhost::RunCommand run;
  auto* run_app = app.add_subcommand("run", "solve a reactor case");
  add_common(run_app, run.common);
  run_app->add_option("case", run.case_path, "case file (JSON)")->required();
  run_app->add_flag("--json", run.json, "print all results as one JSON document");
  run_app->add_flag("--crude-start", run.crude_start,
                    "also solve the reactor block from a crude guess (all variables 1)");
  run_app->add_option("--svg", run.svg_path,
                      "picture of the deactivation run (default: <case>_run.svg)");
  run_app->add_flag("--no-svg", run.no_svg, "write no picture");
  run_app->add_option("--spar", run.spar, "the \"SPAR\" answer for model-form evaluations (not 1)");
  run_app->add_option("--mdir", run.mdir, "the \"MDIR\" text");
  std::vector<std::string> mdl;
  run_app->add_option("--mdl", mdl, "the \"MDL\" name of a user model, MODEL=NAME");

  hcrhost::CheckCommand check;
  auto* check_app = app.add_subcommand("check", "conformance report of a library build");
  add_common(check_app, check.common);
  check_app->add_option("--pressure-unit", check.pressure_unit,
                        "the host's internal pressure unit during the checks");

  hcrhost::DescribeCommand describe;
  auto* describe_app = hcrhost::add_describe_command(app, describe);
  hcrhost::ReplayCommand replay;
  auto* replay_app = hcrhost::add_replay_command(app, replay);
  hcrhost::TraceInfoCommand trace_info;
  auto* trace_info_app = hcrhost::add_trace_info_command(app, trace_info);

  CLI11_PARSE(app, argc, argv);

  if (describe_app->parsed()) return hcrhost::run_describe(describe, std::cout);
  if (replay_app->parsed()) return hcrhost::run_replay(replay, std::cout, std::cerr);
  if (trace_info_app->parsed()) return hcrhost::run_trace_info(trace_info, std::cout, std::cerr);

  if (run_app->parsed()) {
    for (const auto& item : mdl) {
      const auto eq = item.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::cerr << "hcrhost run: --mdl: expected MODEL=NAME, got \"" << item << "\"\n";
        return hcrhost::kExitBadInput;
      }
      run.mdl[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return hcrhost::run_command(run);
  }
  return hcrhost::check_command(check);
}
