// hcrhost cycle CASE.json: the reactor over a catalyst cycle (tools/cycle,
// docs/run-length.md). The start of run from the reactor at the case's
// run_length target, DEACTC's temperature programme from it, the end of run
// at the case's end-of-run temperature, and the reactor at each point of the
// programme, as a table, as JSON (--json), as CSV (--csv) and as a picture
// (--svg).
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "cycle/cycle.h"
#include "cycle/output.h"
#include "cycle/sensitivity.h"
#include "cycle/sweep.h"
#include "hostlib/case_load.h"
#include "hostlib/field_path.h"
#include "hostlib/host_services.h"
#include "hostlib/host_settings.h"
#include "hostlib/json_output.h"
#include "hostlib/plugin.h"
#include "hostlib/plugin_call.h"
#include "hostlib/side_file.h"
#include "hostlib/units.h"

namespace hcrhost {

namespace {

using nlohmann::json;

// The options as the parser fills them, except csv_given and svg_given, which the runner sets
// after parsing. An empty path alone cannot tell an option that was left out from one given an
// empty text, and only the latter is an error.
struct CycleCommand {
  CommonOptions common;
  std::string case_path;
  bool json = false;
  bool activity = false;
  std::string csv_path, svg_path;
  bool csv_given = false, svg_given = false;
  std::vector<std::string> settings;  // --set PATH=VALUE
  std::vector<std::string> vary;      // --vary PATH=lo:hi:n, a cycle per case of the grid
  int threads = 0;                    // for --vary; 0: the processors' count
  bool sensitivities = false;
  std::vector<std::string> parameters;  // --param NAME
};

// Returns the exit code so that a caller can report and leave in one statement.
int usage_error(const std::string& message) {
  std::cerr << "hcrhost cycle: " << message << "\n"
            << "Run 'hcrhost cycle --help' for more information.\n";
  return kExitBadInput;
}

// Maps a solve's outcome to the exit code. The switch has no default, so a compiler can warn when
// a new status is not handled; a value outside the enumeration falls through to kExitFailed.
int exit_status(cycle::CycleStatus s) {
  switch (s) {
    case cycle::CycleStatus::ok:
      return 0;
    case cycle::CycleStatus::target_refused:
      return kExitBadInput;
    case cycle::CycleStatus::limit_below_start:
    case cycle::CycleStatus::limit_not_reached:
      return kExitNoRunLength;
    case cycle::CycleStatus::target_not_met:
    case cycle::CycleStatus::deactivation_failed:
    case cycle::CycleStatus::reactor_failed:
      return kExitFailed;
  }
  return kExitFailed;
}

std::string library_of(const CycleCommand& command) {
  return command.common.library.empty() ? default_library_path() : command.common.library;
}

// The case's host settings applied and the plug-in loaded, whole (null with
// `status` set when it cannot be), and the options every cycle of the case
// solves with: its "SPAR" and the host's internal pressure unit.
std::unique_ptr<Plugin> load_for_cycles(const CycleCommand& command, const std::string& library,
                                        const LoadedCase& loaded, cycle::CycleOptions& options,
                                        int& status) {
  const HostSettings settings = host_settings(loaded.c);
  Host::instance().set_echo(command.common.log_services);
  // Applied before the load, so that the host already holds the case's settings when the plug-in's
  // code first runs in this process.
  apply_host_settings(settings);
  std::unique_ptr<Plugin> plugin =
      load_complete_plugin("hcrhost cycle", library, command.common.timeout, status);
  // Filled in even when the load failed; callers test the returned pointer before they use the
  // options.
  options.spar = settings.spar;
  options.pressure_unit_pascals = pressure_unit(settings.pressure_unit)->pascals;
  return plugin;
}

// --vary: a cycle for every case of the grid, one row each (cycle/sweep.h).
// Failed cycles are rows, not errors of the command.
int run_cycle_sweep(const CycleCommand& command) {
  // Options that concern a single cycle are refused, not silently ignored, and before the case is
  // read or the plug-in loaded.
  if (command.svg_given) return usage_error("--svg: not with --vary (the picture is of one cycle)");
  if (command.activity)
    return usage_error("--activity: not with --vary (the rows hold no activity)");
  if (command.sensitivities || !command.parameters.empty())
    return usage_error("--sensitivities: not with --vary (the rows hold no derivatives)");
  if (command.csv_given && command.csv_path.empty()) return usage_error("--csv: expected a path");
  // Compared before anything is solved or written, so that a --csv path that clashes with the case
  // file ends the command with the input untouched.
  if (const auto clash =
          side_file_clash({{"the case file", command.case_path}}, {{"--csv", command.csv_path}})) {
    std::cerr << "hcrhost cycle: " << *clash << "\n";
    return kExitBadInput;
  }
  cycle::CycleSweep sweep;
  LoadedCase base;
  cycle::RunLength run_length;
  try {
    std::int64_t count = 1;
    for (const auto& v : command.vary) {
      // count is the number of cases of the axes so far, and each new axis is offered only the
      // share that is left, which keeps the product within kMaxCases. If the limit were 1000, a
      // first axis of 30 values would leave 1000 / 30 = 33 for the second, at most 990 cases. An
      // axis must hold at least one value, or the next division would be by zero.
      sweep.axes.push_back(study::parse_vary(v, study::kMaxCases / count));
      count *= static_cast<std::int64_t>(sweep.axes.back().values.size());
    }
  } catch (const study::StudyError& e) {
    return usage_error(e.what());
  }
  try {
    // Read once and kept in the sweep, since standard input cannot be read again for a later case.
    sweep.document = read_case_document(command.case_path);
    sweep.source = command.case_path == "-" ? "standard input" : command.case_path;
    sweep.settings = command.settings;
    // The base case supplies the host settings and the run unit for the whole grid, and building
    // it here reports a bad document or run_length section before the plug-in is loaded.
    base = cycle::sweep_base_case(sweep, std::nullopt);
    run_length = cycle::read_run_length(base);
  } catch (const CaseError& e) {
    std::cerr << "hcrhost cycle: " << e.what() << "\n";
    return kExitBadInput;
  }
  const std::string library = library_of(command);
  int load_status = 0;
  cycle::CycleOptions options;
  const std::unique_ptr<Plugin> plugin =
      load_for_cycles(command, library, base, options, load_status);
  // The reason is already on stderr by now; load_status holds the matching exit code.
  if (!plugin) return load_status;
  // The services' log is one sequence of calls: with it the cases run one at a time.
  const int threads = command.common.log_services ? 1
                      : command.threads > 0
                          ? command.threads
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // The exports as loaded, as hcrhost sweep calls them from its threads.
  std::vector<cycle::SweepRow> rows;
  // A CaseError here ends the command before any result is printed, whereas a cycle that fails
  // comes back as a row and is counted below.
  try {
    rows = cycle::run_cycle_sweep(sweep, plugin->exports(), options, threads);
  } catch (const CaseError& e) {
    std::cerr << "hcrhost cycle: " << e.what() << "\n";
    return kExitBadInput;
  }
  // A CSV that cannot be written only sets the status; the rows are still printed, so the computed
  // results are not lost with the file.
  int status = 0;
  if (!command.csv_path.empty()) {
    if (auto why = write_side_file(command.csv_path, cycle::cycle_sweep_csv(sweep, rows))) {
      std::cerr << "hcrhost cycle: cannot write " << command.csv_path << ": " << *why
                << " (the results are complete)\n";
      status = kExitSideFileNotWritten;
    }
  }
  if (command.json) {
    json document = cycle::cycle_sweep_json(sweep, rows, library, run_length.run_unit);
    // JSON has no number for NaN or infinity, and dump would write them as null, so they are dealt
    // with before it runs.
    spell_non_finite(document);
    // By default dump throws on a string that is not valid UTF-8; with replace, such bytes in a
    // path or a message become U+FFFD and the document is still printed.
    std::cout << document.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    cycle::print_cycle_sweep(std::cout, sweep, rows, run_length.run_unit);
  }
  // Flushed before the summary goes to stderr, so that the results come first when both streams
  // reach one terminal.
  std::cout.flush();
  // Failed rows are counted for the message only and leave the exit code as the CSV's writing set
  // it.
  std::size_t failed = 0;
  for (const auto& r : rows) failed += r.ok() ? 0 : 1;
  if (failed > 0)
    std::cerr << "hcrhost cycle: " << failed << " of " << rows.size()
              << " cases failed or gave no run length\n";
  return status;
}

// Goes from cheap checks to costly work: options, case, parameters, plug-in, solve, sensitivities,
// then files and the printed report. An error in an early step returns before the later ones
// start, so a mistyped option costs no solve.
int run_cycle(const CycleCommand& command) {
  if (!command.vary.empty()) return run_cycle_sweep(command);
  // 0 stands for an option that was not given, because the parser accepts positive numbers only.
  if (command.threads > 0) return usage_error("--threads: only with --vary");
  if (command.csv_given && command.csv_path.empty()) return usage_error("--csv: expected a path");
  if (command.svg_given && command.svg_path.empty()) return usage_error("--svg: expected a path");
  if (const auto clash =
          side_file_clash({{"the case file", command.case_path}},
                          {{"--csv", command.csv_path}, {"--svg", command.svg_path}})) {
    std::cerr << "hcrhost cycle: " << *clash << "\n";
    return kExitBadInput;
  }
  LoadedCase loaded;
  cycle::RunLength run_length;
  try {
    loaded = load_case(command.case_path, {std::nullopt, command.settings});
    run_length = cycle::read_run_length(loaded);
  } catch (const CaseError& e) {
    std::cerr << "hcrhost cycle: " << e.what() << "\n";
    return kExitBadInput;
  }
  // The run length's parameters, checked before the plug-in is loaded.
  const bool sensitivities = command.sensitivities || !command.parameters.empty();
  std::vector<cycle::CycleParameter> parameters;
  // Three cases: names given with --param are used as they are and imply the sensitivities;
  // --sensitivities alone takes the default list; with neither, the list stays empty and is not
  // used.
  if (command.parameters.empty()) {
    if (sensitivities) parameters = cycle::default_cycle_parameters(loaded, run_length);
  } else {
    for (const std::string& name : command.parameters) {
      std::string why;
      auto p = cycle::parse_cycle_parameter(name, loaded, run_length, why);
      // The first name that cannot be taken ends the command, with the reason that the parser left
      // in why.
      if (!p) return usage_error("--param " + shown_text(name) + ": " + why);
      parameters.push_back(std::move(*p));
    }
  }
  const std::string library = library_of(command);
  int load_status = 0;
  cycle::CycleOptions options;
  const std::unique_ptr<Plugin> plugin =
      load_for_cycles(command, library, loaded, options, load_status);
  if (!plugin) return load_status;
  // Set here and not in load_for_cycles, which the sweep shares and which fills only what both
  // need.
  options.activity = command.activity;
  // The solve and the sensitivities both call through this watched table. plugin stays in scope to
  // the end of the function, past the last call made through it.
  const hcrkin::hostkit::Exports exports = watched_exports(plugin->exports());
  const cycle::CycleResult result = cycle::solve_cycle(loaded, run_length, exports, options);

  // A target its freed input cannot move is a problem of the case, as run
  // --spec refuses one: one message, no results.
  if (result.status == cycle::CycleStatus::target_refused) {
    std::cerr << "hcrhost cycle: " << loaded.c.source << ": " << result.message << "\n";
    return kExitBadInput;
  }
  // Computed whether or not the solve succeeded; the computed flag, looked at near the end, tells
  // whether there are values.
  std::optional<cycle::CycleSensitivities> derivatives;
  if (sensitivities) {
    derivatives =
        cycle::cycle_sensitivities(loaded, run_length, result, exports, parameters, options);
  }
  // The report points at loaded, run_length, result and later derivatives, so these must outlive
  // it and must not be moved. Its file paths start empty and are filled in only once the files are
  // written.
  cycle::Report report{&loaded, &run_length, &result, library, "", ""};
  if (derivatives) report.sensitivities = &*derivatives;
  // Side files of a study solved to its end only, each whole or not at all.
  std::vector<std::string> failures;
  if (result.ok()) {
    // Sets done only after a successful write, so the report names no file that was not written. A
    // failure is collected instead of returned, so that one file's failure does not stop the
    // other.
    const auto write = [&](const std::string& path, const std::string& content, std::string& done) {
      if (path.empty()) return;
      if (auto why = write_side_file(path, content))
        failures.push_back("cannot write " + path + ": " + *why);
      else
        done = path;
    };
    // The files come before the printed report because the report carries their paths.
    write(command.csv_path, cycle::cycle_csv(report), report.csv_path);
    write(command.svg_path, cycle::cycle_svg(report), report.svg_path);
  }
  if (command.json) {
    json document = cycle::cycle_json(report);
    spell_non_finite(document);
    std::cout << document.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    // Printed for a failed solve as well, ending in a verdict line that gives the reason; the exit
    // code follows further down.
    cycle::print_cycle(std::cout, report);
    if (derivatives) {
      std::cout << "\n";
      cycle::print_sensitivities(std::cout, *derivatives);
    }
    std::cout << "\n" << (result.ok() ? "converged" : "FAILED: " + result.message) << "\n";
  }
  std::cout.flush();
  // No side file was tried in this case, so there are no write failures to report. For example,
  // limit_not_reached ends with 9 and reactor_failed with 1.
  if (!result.ok()) {
    std::cerr << "hcrhost cycle: " << result.message << "\n";
    return exit_status(result.status);
  }
  for (const auto& f : failures)
    std::cerr << "hcrhost cycle: " << f << " (the results above are complete)\n";
  // An end of run whose sensitivities could not be computed is a failed
  // solve; a case without a limit has none to compute, and says so.
  if (derivatives && !derivatives->computed && result.end_of_run) {
    std::cerr << "hcrhost cycle: the run length's sensitivities: " << derivatives->message << "\n";
    return kExitFailed;
  }
  return failures.empty() ? 0 : kExitSideFileNotWritten;
}

}  // namespace

Subcommand add_cycle_command(CLI::App& app) {
  // Shared because the parser writes into this object after the function has returned. The
  // runner's copy of the pointer keeps it alive until the command has run.
  auto command = std::make_shared<CycleCommand>();
  auto* sub = app.add_subcommand(
      "cycle",
      "the reactor over a catalyst cycle: start of run, temperature programme, end of run");
  add_common_options(*sub, command->common);
  sub->add_option("case", command->case_path,
                  "case file (JSON) with bed, deactivation and run_length sections; - reads it "
                  "from standard input")
      ->required();
  sub->add_flag("--json", command->json,
                "print the whole study as one JSON document (format hcrhost-cycle, "
                "docs/cycle-schema.json)");
  sub->add_flag("--activity", command->activity,
                "also find, at each point, the factor on every rate multiplier that holds the "
                "start-of-run target (the activity the programme implies; several bed solves "
                "per point)");
  // The option is kept, not just its value, so that the runner can ask whether it was given at
  // all.
  auto* csv = sub->add_option("--csv", command->csv_path,
                              "write the table over the run (one line per point) to this path");
  auto* svg = sub->add_option("--svg", command->svg_path,
                              "write a picture of temperature and conversion over the run (SVG)");
  sub->add_option("--set", command->settings, "set a case field, PATH=VALUE (repeatable)");
  sub->add_option("--vary", command->vary,
                  "solve a cycle for every case of a grid: PATH=START:STOP:COUNT or "
                  "PATH=V1,V2,... (repeatable, the last varying fastest); one row per case "
                  "(the varied values, T_SOR, the run length, the end of run's conversion, WABT "
                  "and hydrogen), --json the rows, --csv PATH the rows as CSV");
  sub->add_option("--threads", command->threads,
                  "with --vary: threads (default and at most: the processors' count; one with "
                  "--log-services)")
      ->check(CLI::PositiveNumber);
  sub->add_flag("--sensitivities", command->sensitivities,
                "also the run length's derivatives dt_EOR/dp and d ln t_EOR / d ln p (exact "
                "through the reactor's Jacobian, DEACTC's by central differences of its "
                "residuals); only where the end of run is found");
  sub->add_option("--param", command->parameters,
                  "a parameter of the run length (repeatable, implies --sensitivities): "
                  "reactions[i].multiplier, reactions[i].activation_energy and the other bed "
                  "parameters hcrhost sensitivity takes, deactivation.FIELD (an input of the "
                  "deactivation section), run_length.end_of_run_temperature (default: every "
                  "reaction's multiplier and activation energy, the deactivation inputs, the "
                  "limit)");
  sub->footer(
      "Exit codes: 0 the run length found (or the programme to run_end without a limit), 1 a "
      "solve failed (the start-of-run target not met, DEACTC or the reactor not converged, "
      "the run length's sensitivities not computed at an end of run), 2 bad input (the case, "
      "its run_length section, a target its freed input cannot move, a --param the cycle "
      "cannot vary), "
      "3 no library, 4 a side file not written (the results complete), 5 the plug-in "
      "crashed or hung, 9 no run length: the end-of-run temperature is at or below the "
      "start of run's, or not reached up to run_length.run_end_max. With --vary: 0 the grid "
      "reported, whatever its rows (each row's status says), 2 a bad grid or case.\n\n"
      "Example:\n  hcrhost cycle examples/vgo_reactor.json --svg build/cycle.svg --csv "
      "build/cycle.csv\n"
      "  hcrhost cycle examples/vgo_reactor.json --sensitivities --param "
      "'reactions[0].multiplier' --param deactivation.activation_energy\n"
      "  hcrhost cycle examples/vgo_reactor.json --set "
      "'run_length.end_of_run_temperature.value=405'\n"
      "  hcrhost cycle examples/vgo_reactor.json --vary "
      "'run_length.end_of_run_temperature.value=385:400:4'");
  // Whether an option was given is known only after parsing, so the counts are read when the
  // runner is called, not when it is made. csv and svg are plain pointers to options that the app
  // owns, so the app must still exist then.
  return {sub, [command, csv, svg] {
            command->csv_given = csv->count() > 0;
            command->svg_given = svg->count() > 0;
            return run_cycle(*command);
          }};
}

}  // namespace hcrhost
