/*
 * Turns the paired --spec and --free strings of a command line into design targets and joins them
 * to those the case brings. Option parsing fills items and free_paths; read_target_options then
 * checks the pairing and fills wanted, which design_targets matches with the paths by position for
 * collect_targets. Without the reading step wanted stays empty, and the command line's targets are
 * left out with no message.
 */
#include "run_design_targets.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "hostlib/json_reader.h"

namespace hcrhost {

void add_target_options(CLI::App& sub, TargetOptions& options) {
  sub.add_option("--spec", options.items,
                 "design specification of the bed, QUANTITY=VALUE, solved in the same Newton by "
                 "the --free input of the same place (repeatable; quantities: " +
                     bed::specifiable_quantities() + ")");
  sub.add_option("--free", options.free_paths,
                 "the input a --spec frees, a field path as --set takes it: bed.catalyst_amount, "
                 "bed.temperature, reactions[i].multiplier, block_parameters[j], "
                 "bed.quench[i].flow or bed.quench[i].temperature (a specification the input "
                 "cannot move is refused, exit 2)");
}

std::optional<std::string> read_target_options(TargetOptions& options) {
  if (options.items.size() != options.free_paths.size()) {
    return "--spec and --free come in pairs: got " + std::to_string(options.items.size()) +
           " --spec and " + std::to_string(options.free_paths.size()) + " --free";
  }
  for (const auto& item : options.items) {
    const auto eq = item.find('=');
    double value = 0.0;
    // Without an '=' nothing is parsed: npos + 1 wraps to 0, and the whole item would be read as
    // the number.
    const char* end = item.data() + item.size();
    // A number out of range (1e999) leaves value untouched, 0: refused, not taken as 0.
    const auto read = eq == std::string::npos
                          ? std::from_chars_result{end, std::errc::invalid_argument}
                          : std::from_chars(item.data() + eq + 1, end, value);
    // The split is at the first '='. "=5" and "x=" lack a side, "x=1.5kg" stops at the k before
    // end, and inf or nan parse but are not finite.
    if (eq == std::string::npos || eq == 0 || eq + 1 == item.size() || read.ptr != end ||
        read.ec != std::errc() || !std::isfinite(value)) {
      return "--spec: expected QUANTITY=VALUE, VALUE a finite number, got " +
             shown(nlohmann::json(item));
    }
    // Appended in the order given, so wanted[i] belongs to free_paths[i].
    options.wanted.emplace_back(item.substr(0, eq), value);
  }
  return std::nullopt;
}

std::vector<bed::DesignTarget> design_targets(const TargetOptions& options) {
  std::vector<bed::DesignTarget> out;
  for (std::size_t i = 0; i < options.wanted.size() && i < options.free_paths.size(); ++i)
    out.push_back({options.wanted[i].first, options.wanted[i].second, options.free_paths[i]});
  return out;
}

std::optional<TargetProblem> collect_targets(const TargetOptions& options, const LoadedCase& loaded,
                                             const bed::BedInput& bed_input,
                                             std::vector<bed::Target>& out) {
  // Two try blocks tell whose target was refused: this one reports the case file, the next the
  // command line with usage true. After a problem out may already hold the case's targets.
  try {
    out = bed::case_targets(loaded.document, bed_input);
  } catch (const bed::TargetError& e) {
    return TargetProblem{false, loaded.c.source + ": " + e.what()};
  }
  try {
    bed::add_targets(out, design_targets(options), bed_input);
  } catch (const bed::TargetError& e) {
    return TargetProblem{true, std::string("--spec/--free: ") + e.what()};
  }
  return std::nullopt;
}

}  // namespace hcrhost
