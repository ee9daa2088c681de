// hcrhost run's reactor bed: the case's bed section (read by the case loader
// under the command line's stage count, hostlib/case_load.h), solved after
// the reactor block with the plug-in's four equation callbacks, and reported
// as text, as JSON, as a CSV of the profile and as a picture of it (bed_svg.h). The bed itself (its
// equations, layout, Newton and LU) is tools/bed; docs/bed.md.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bed/solve.h"
#include "bed/yields.h"
#include "hostlib/bed_section.h"
#include "hostlib/case.h"
#include "hostlib/cuts.h"
#include "hostlib/plugin.h"
#include "hostlib/split_fractions.h"

namespace hcrhost {

// What the command line says about the bed.
struct BedOptions {
  std::optional<std::int64_t> stages;          // --stages or --elements
  std::string scheme;                          // --scheme, empty: the case's
  std::optional<double> tolerance;             // --tolerance
  std::optional<std::int64_t> max_iterations;  // --max-iterations
  std::string profile_csv;                     // --profile-csv, empty: none
  std::string svg;                             // --bed-svg, empty: none
  std::optional<std::int64_t> profile_points;  // --profile-points
  // The case's design targets, then --spec/--free's, checked.
  std::vector<bed::Target> held_targets;
};

// The help text of --scheme, naming the schemes and the default.
std::string bed_scheme_help();
// --scheme and --tolerance checked: what is wrong with them, if anything
// (a usage error).
std::optional<std::string> bed_scheme_problem(const BedOptions& options);
// The command line's scheme and tolerance put on the case's bed.
void apply_bed_scheme_options(const BedOptions& options, bed::BedInput& bed_input);

// Newton's iteration limit that --max-iterations may set, from 1 to this.
inline constexpr std::int64_t kMaxBedIterations = 1000;

struct BedRun {
  bed::BedInput bed_input;
  bed::BedResult result;
  std::string title;  // the case's, for the picture
  // With --profile-points, the profile at those points from the collocation
  // polynomial (bed/profile.h), for the CSV, the JSON and the picture.
  std::vector<bed::ProfilePoint> curve;
  // The side files written (empty when not asked for or not written).
  std::string profile_csv, svg;
};

// Solves the bed with the plug-in's equation callbacks, the host answering
// the block's unit services in the case's pressure unit.
bed::BedResult solve_case_bed(const hcrkin::hostkit::Exports& exports, const Case& c,
                              const bed::BedInput& bed_input, const BedOptions& options);

// Writes the side files the options ask for, of a converged bed; returns
// the reasons of those that could not be written ("cannot write PATH: ...").
// run.profile_csv and run.svg name those written.
std::vector<std::string> write_bed_side_files(BedRun& run, const BedOptions& options);

// A reactor beyond one isothermal bed without a pressure drop (energy data,
// several beds or a drop): its beds are reported and drawn.
bool is_reactor(const bed::BedInput& b);

void print_bed(std::ostream& out, const BedRun& run);
nlohmann::json bed_json(const BedRun& run);
// The whole profile, one line per point (the inlet, then every point of
// every stage, or the points asked for), with a header line.
std::string profile_csv(const BedRun& run);

// The yields by cut of a converged bed's outlet against the case's feed,
// with the light-ends fractions where the case has them (a split that
// failed gives none: the run has failed).
std::optional<bed::Yields> bed_yields(const BedRun& run, const Products& products,
                                      const std::optional<SplitResult>& split);
void print_yields(std::ostream& out, const Products& products, const bed::Yields& yields);
nlohmann::json yields_json(const Products& products, const bed::Yields& yields);

// The yields at each bed's outlet (bed::bed_outlet_yields): in the text, one
// line per bed of a reactor of several beds (a single bed's are the
// reactor's); in the JSON, bed.beds[b].yields.
std::vector<bed::Yields> outlet_yields_by_bed(const BedRun& run, const Products& products,
                                              const std::optional<SplitResult>& split);
void print_bed_yields(std::ostream& out, const std::vector<bed::Yields>& by_bed);
void add_bed_yields_json(nlohmann::json& bed, const std::vector<bed::Yields>& by_bed);

}  // namespace hcrhost
