// hcrhost sweep CASE.json: solves the case's bed for every case of a grid
// (--vary) or of a sample (--samples, from the case's "study" section) on a
// pool of threads, with the deactivation run and the light-ends split where
// the case has them, and writes one row per case (tools/study/study.h).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bed/quantities.h"
#include "commands.h"
#include "fit/bed_case.h"
#include "hostlib/case_load.h"
#include "hostlib/field_path.h"
#include "hostlib/host_services.h"
#include "hostlib/host_settings.h"
#include "hostlib/plugin.h"
#include "hostlib/side_file.h"
#include "run_design_targets.h"
#include "study/picture.h"
#include "study/study.h"

namespace hcrhost {

namespace {

struct SweepCommand {
  CommonOptions common;
  std::string case_path;
  std::vector<std::string> settings;  // --set path=value
  std::vector<std::string> vary;      // --vary path=...
  std::int64_t samples = 0;
  std::string seed = "1";  // read by read_seed: CLI11 takes -1 and 2^64 for 2^64-1
  std::optional<std::int64_t> stages;
  std::string scheme;  // --scheme, as --set bed.scheme=NAME
  int threads = 0;     // 0: the hardware's
  std::string shard_text;
  bool jsonl = false;
  std::string output;   // empty: standard output
  std::string summary;  // empty: standard error, for samples
  bool quiet = false;
  std::string svg;  // empty: no picture
  std::string map = bed::quantity_info(bed::OutletQuantity::sulfur_removal).key;
  TargetOptions held_targets;  // --spec QUANTITY=VALUE with --free PATH, for every case
};

constexpr const char* kName = "hcrhost sweep";

// Reports bad input and hands back its exit code, so that a check can report and leave in one
// statement.
int bad(const std::string& what) {
  std::cerr << kName << ": " << what << "\n";
  return kExitBadInput;
}

// A seed: the digits of a number from 0 to 2^64-1, nothing else.
std::uint64_t read_seed(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 20 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  errno = 0;
  const unsigned long long v = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE) {
    throw study::StudyError("--seed: expected a whole number from 0 to 18446744073709551615, got " +
                            (text.empty() ? std::string("nothing") : shown_text(text)));
  }
  return v;
}

// "K/N" with 1 <= K <= N <= the most cases a sweep has.
void read_shard(const std::string& text, int& shard, int& shards) {
  const std::size_t slash = text.find('/');
  const auto k =
      slash == std::string::npos ? nlohmann::json() : setting_value(text.substr(0, slash));
  const auto n =
      slash == std::string::npos ? nlohmann::json() : setting_value(text.substr(slash + 1));
  if (!k.is_number_unsigned() || !n.is_number_unsigned() || k.get<std::uint64_t>() < 1 ||
      n.get<std::uint64_t>() > static_cast<std::uint64_t>(study::kMaxCases) ||
      k.get<std::uint64_t>() > n.get<std::uint64_t>()) {
    throw study::StudyError("--shard " + shown_text(text) + ": expected K/N with 1 <= K <= N <= " +
                            std::to_string(study::kMaxCases));
  }
  shard = k.get<int>();
  shards = n.get<int>();
}

// The study's paths, each once, each naming a number of the case: tried on
// the base with `probe` values before any case is made.
void check_paths(const study::Study& s, const std::vector<double>& probe) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < s.paths.size(); ++i) {
    if (!seen.insert(canonical_path(s.paths[i])).second) {
      throw study::StudyError("--vary " + shown_text(s.paths[i]) +
                              ": the field is varied twice (give one axis per field)");
    }
    nlohmann::json base = s.base;
    set_field(base, s.paths[i], nlohmann::json(probe[i]));
  }
}

// The cases of the sweep (of the shard alone, with their indices), made
// only once their count and paths are checked. Returns the values of case
// 0, which the base check solves.
std::vector<double> make_cases(const SweepCommand& command, study::Study& s,
                               std::vector<study::Axis>& axes, int shard, int shards) {
  if (!command.vary.empty() && command.samples > 0) {
    throw study::StudyError("--vary and --samples: give one or the other");
  }
  std::vector<double> first;
  if (command.samples > 0) {
    const std::uint64_t seed = read_seed(command.seed);
    const auto it = s.base.is_object() ? s.base.find("study") : s.base.end();
    if (it == s.base.end()) {
      throw study::StudyError(shown_text(command.case_path) +
                              ": study: missing (--samples draws from its distributions)");
    }
    const auto d = study::read_distributions(*it);
    for (const auto& dist : d) {
      s.paths.push_back(dist.path);
      first.push_back(dist.mean);
    }
    check_paths(s, first);
    s.cases = study::sample_cases(d, command.samples, seed, shard, shards);
    s.indices = study::shard_indices(command.samples, shard, shards);
    first = study::sample_cases(d, 1, seed).front();
    s.count = command.samples;
    s.cases_made_by = "samples " + std::to_string(command.samples) + " seed " + command.seed;
  } else {
    std::int64_t count = 1;
    for (const auto& v : command.vary) {
      axes.push_back(study::parse_vary(v, study::kMaxCases / count));
      count *= static_cast<std::int64_t>(axes.back().values.size());
      s.paths.push_back(axes.back().path);
      first.push_back(axes.back().values.front());
    }
    check_paths(s, first);
    s.count = count;
    for (std::int64_t i = shard - 1; i < count; i += shards) {
      s.indices.push_back(i);
      s.cases.push_back(study::grid_case(axes, i));
    }
    // The grid is made by its axes: a 64-bit FNV-1a of each axis's values'
    // bytes, so that the fingerprint costs no text of every value.
    s.cases_made_by = "grid";
    for (const auto& a : axes) {
      std::uint64_t h = 14695981039346656037ull;
      for (const double v : a.values) {
        unsigned char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        for (const unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
      }
      s.cases_made_by += " " + std::to_string(a.values.size()) + ":" + std::to_string(h);
    }
  }
  if (s.stages) {
    for (const auto& p : s.paths) {
      if (canonical_path(p) == "bed.stages") {
        throw study::StudyError("--stages and a varied bed.stages: give one or the other");
      }
    }
  }
  return first;
}

int run_sweep(const SweepCommand& command) {
  // A side file never replaces the case file nor another side file.
  if (const auto clash = side_file_clash(
          {{"the case file", command.case_path}},
          {{"--output", command.output}, {"--summary", command.summary}, {"--svg", command.svg}})) {
    return bad(*clash);
  }
  study::Study s;
  s.source = command.case_path;
  s.stages = command.stages;
  int shard = 1;
  int shards = 1;
  std::vector<study::Axis> axes;
  std::vector<double> first;
  {
    TargetOptions given = command.held_targets;
    if (const auto why = read_target_options(given)) return bad(*why);
    s.targets = design_targets(given);
  }
  try {
    if (!command.shard_text.empty()) read_shard(command.shard_text, shard, shards);
    if (command.stages && (*command.stages < 1 || *command.stages > bed::kMaxStages)) {
      return bad("--stages: expected 1 to " + std::to_string(bed::kMaxStages));
    }
    s.base = read_case_document(command.case_path);
    for (const auto& item : command.settings) apply_setting(s.base, item);
    if (!command.scheme.empty()) apply_setting(s.base, "bed.scheme=" + command.scheme);
    first = make_cases(command, s, axes, shard, shards);
  } catch (const CaseError& e) {
    return bad(e.what());
  } catch (const study::StudyError& e) {
    return bad(e.what());
  } catch (const FieldPathError& e) {
    return bad(e.what());
  }
  for (auto& a : axes) a.label = study::axis_label(s.base, a.path);
  std::size_t map_quantity = 0;
  if (!command.svg.empty()) {
    if (command.samples > 0 || axes.empty() || axes.size() > 2) {
      return bad("--svg: a picture is drawn for a grid of one or two --vary fields");
    }
    if (shards > 1) return bad("--svg: a shard holds part of the grid; draw the merged sweep");
    try {
      map_quantity = study::quantity_index(command.map);
    } catch (const study::StudyError& e) {
      return bad(e.what());
    }
  }
  // The base case (the first of the sweep) must be a good case: otherwise
  // every row would fail for the same reason.
  Case base;
  study::CaseExtras extras;
  bed::BedInput base_bed;
  try {
    base_bed = study::prepare_case(s, first, &base, &extras);
  } catch (const study::StudyError& e) {
    return bad(std::string("case 0: ") + e.what());
  }
  study::set_figure_columns(s, base_bed, extras);
  bed::SolveOptions base_solve;
  base_solve.held_targets = extras.held_targets;
  // The user models run for every case when the case has their sections.
  s.deactivation = base.deactivation.has_value();
  s.light_ends = base.light_ends.has_value();

  Host& host = Host::instance();
  host.set_echo(command.common.log_services);
  apply_host_settings(host_settings(base));

  const std::string library =
      command.common.library.empty() ? default_library_path() : command.common.library;
  int load_status = 0;
  const std::unique_ptr<Plugin> plugin =
      load_complete_plugin(kName, library, command.common.timeout, load_status);
  if (!plugin) return load_status;
  s.library = study::library_identity(library);
  s.fingerprint = study::fingerprint(s);
  const auto& e = plugin->exports();
  const bed::Callbacks cb = fit::bed_callbacks(*plugin, base);
  // A design target the freed input cannot move is refused once, on
  // the base case, rather than failing every row alike.
  if (!base_solve.held_targets.empty()) {
    if (const auto why = bed::target_refusal(base_bed, cb, base_solve))
      return bad("case 0: " + *why);
  }

  study::RunOptions options;
  // run_study starts at most the processors' count.
  options.threads = command.threads > 0
                        ? command.threads
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  options.shard = shard;
  options.shards = shards;
  options.progress = !command.quiet && ::isatty(STDERR_FILENO) == 1;
  const std::vector<study::Row> rows = study::run_study(s, cb, options, {e.deactc, e.hcrltend});

  std::string text = study::header_text(s, command.jsonl, shard, shards);
  bool all_converged = true;
  for (const auto& row : rows) {
    text += study::row_text(row, command.jsonl, s.paths);
    all_converged = all_converged && row.ok();
  }
  int status = 0;
  if (command.output.empty()) {
    std::cout << text << std::flush;
  } else if (const auto why = write_side_file(command.output, text)) {
    // The rows are computed: they go to standard output rather than be lost.
    std::cout << text << std::flush;
    std::cerr << kName << ": " << shown_text(command.output) << ": not written: " << *why
              << " (the rows are on standard output)\n";
    return kExitSideFileNotWritten;
  }
  if (!command.svg.empty()) {
    const std::string title = "hcrhost sweep of " + base.title;
    const std::string svg = axes.size() == 1
                                ? study::line_panels_svg(title, axes[0], rows)
                                : study::heat_map_svg(title, axes[0], axes[1], rows, map_quantity);
    if (const auto why = write_side_file(command.svg, svg)) {
      std::cerr << kName << ": " << shown_text(command.svg) << ": not written: " << *why << "\n";
      status = kExitSideFileNotWritten;
    }
  }
  if (command.samples > 0 || !command.summary.empty()) {
    const std::string summary = study::summary_text(rows);
    if (command.summary.empty()) {
      if (!command.quiet) std::cerr << summary;
    } else if (const auto why = write_side_file(command.summary, summary)) {
      // The statistics are kept where the rows' reader sees them.
      std::cerr << kName << ": " << shown_text(command.summary) << ": not written: " << *why
                << " (the summary follows on standard error)\n"
                << summary;
      status = kExitSideFileNotWritten;
    }
  }
  // Failed cases are rows, not errors of the sweep; they are counted here.
  if (!all_converged && !command.quiet) {
    std::size_t failed = 0;
    for (const auto& row : rows) failed += row.ok() ? 0 : 1;
    std::cerr << kName << ": " << failed << " of " << rows.size() << " cases failed\n";
  }
  return status;
}

}  // namespace

Subcommand add_sweep_command(CLI::App& app) {
  auto command = std::make_shared<SweepCommand>();
  auto* sub = app.add_subcommand(
      "sweep",
      "solve a case's bed (and its deactivation run and light-ends split) over a grid or a sample "
      "of cases");
  add_common_options(*sub, command->common);
  sub->add_option("case", command->case_path, "case file (JSON) with a bed; - reads standard input")
      ->required();
  sub->add_option("--set", command->settings, "set a case field for every case, PATH=VALUE");
  sub->add_option("--vary", command->vary,
                  "vary a case field, PATH=START:STOP:COUNT or PATH=V1,V2,... (a grid)");
  sub->add_option("--samples", command->samples, "draw N cases from the case's study distributions")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{10000000}));
  sub->add_option("--seed", command->seed, "the samples' seed, 0 to 2^64-1 (default 1)");
  sub->add_option("--stages,--elements", command->stages, "the bed's stage count for every case");
  sub->add_option("--scheme", command->scheme, "the bed's scheme along the catalyst for every case")
      ->check(CLI::IsMember(bed::scheme_keys()));
  sub->add_option("--threads", command->threads,
                  "threads (default and at most: the processors' count)")
      ->check(CLI::Range(1, 1024));
  sub->add_option("--shard", command->shard_text,
                  "solve only the K-th of N slices (case index mod N == K-1), K/N");
  sub->add_flag("--jsonl", command->jsonl, "write JSON Lines instead of CSV");
  sub->add_option("--output", command->output, "write the rows to this file (whole or not at all)");
  sub->add_option("--summary", command->summary,
                  "write the statistics of the outlet quantities to this file (samples: stderr)");
  sub->add_option("--svg", command->svg,
                  "picture of a 1-D grid (a panel per quantity) or a 2-D grid (a heat map)");
  sub->add_option("--map", command->map,
                  "the quantity of a 2-D grid's heat map (default " + command->map + ")");
  sub->add_flag("--quiet", command->quiet, "no progress bar, no summary on stderr");
  add_target_options(*sub, command->held_targets);
  sub->footer(
      "Example:\n  hcrhost sweep case.json --vary stream.pressure.value=100:200:11 "
      "--output sweep.csv\n  hcrhost sweep case.json --vary stream.pressure.value=100:200:11 "
      "--spec heavy_conversion=0.7 --free bed.temperature");
  // Without --vary or --samples the sweep has one case: the case as set.
  return {sub, [command] { return run_sweep(*command); }};
}

}  // namespace hcrhost
