// The design specifications of the bed on hcrhost's command line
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

struct SpecificationOptions {
  std::vector<std::string> items, free_paths;          // as given
  std::vector<std::pair<std::string, double>> wanted;  // the --spec items read
};

void add_specification_options(CLI::App& sub, SpecificationOptions& options);

// The --spec items read and paired with --free: what is wrong, if anything
// (a usage error).
std::optional<std::string> read_specification_options(SpecificationOptions& options);

// The --spec items read, each with its --free (read_specification_options first).
std::vector<bed::DesignTarget> design_targets(const SpecificationOptions& options);

// A problem of the specifications: the command line's (a usage error) or the
// case file's (a bad case file); exit 2 either way.
struct SpecificationProblem {
  bool usage = false;
  std::string message;
};

// The case's specifications, then the command line's, checked against the
// case's bed, into `out`.
std::optional<SpecificationProblem> collect_specifications(const SpecificationOptions& options,
                                                           const LoadedCase& loaded,
                                                           const bed::BedInput& bed_input,
                                                           std::vector<bed::Specification>& out);

}  // namespace hcrhost
