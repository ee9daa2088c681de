// The design targets of the bed on hcrhost's command line
// (bed/design_target.h): --spec QUANTITY=VALUE with --free PATH, repeatable,
// in pairs in the order given, after the case's own (its "specifications"
// list, its quench targets); run, sweep and sensitivity take them alike.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bed/design_target.h"
#include "hostlib/case_load.h"

namespace hcrhost {

struct TargetOptions {
  std::vector<std::string> items, free_paths;          // as given
  std::vector<std::pair<std::string, double>> wanted;  // the --spec items read
};

void add_target_options(CLI::App& sub, TargetOptions& options);

// The --spec items read and paired with --free: what is wrong, if anything
// (a usage error).
std::optional<std::string> read_target_options(TargetOptions& options);

// The --spec items read, each with its --free (read_target_options first).
std::vector<bed::DesignTarget> design_targets(const TargetOptions& options);

// A problem of the design targets: the command line's (a usage error) or the
// case file's (a bad case file); exit 2 either way.
struct TargetProblem {
  bool usage = false;
  std::string message;
};

// The case's design targets, then the command line's, checked against the
// case's bed, into `out`.
std::optional<TargetProblem> collect_targets(const TargetOptions& options, const LoadedCase& loaded,
                                             const bed::BedInput& bed_input,
                                             std::vector<bed::Target>& out);

}  // namespace hcrhost
