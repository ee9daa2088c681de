// The catalyst activity a point of the programme implies: DEACTC gives a
// temperature, and the reactor's kinetics know no deactivation, so at the
// programme's temperature fresh catalyst overshoots the start-of-run target.
// The activity is the factor f on every reaction's rate multiplier (its
// A_ref, so every rate scales by f) with which the reactor at the point's
// temperature meets the target again: 1 at the start of run, below 1 after.
#pragma once

#include <optional>
#include <string>

#include "bed/design_target.h"
#include "bed/solve.h"

namespace hcrhost::cycle {

// The search stops when the target is met within this (relative to the
// target's size, at least 1) or the bracket on ln f is narrower than
// kActivityTolerance.
inline constexpr double kActivityTargetTolerance = 1e-9;
inline constexpr double kActivityTolerance = 1e-10;
// The bracket is looked for in steps of f by this factor, at most
// kMaxActivitySteps of them (a step halved where the reactor does not
// converge counts), then at most kMaxActivityEvaluations bed solves inside.
inline constexpr double kActivityStep = 1.25;
inline constexpr int kMaxActivitySteps = 40;
inline constexpr int kMaxActivityEvaluations = 60;

struct Activity {
  std::optional<double> factor;  // none: not found (failure says why)
  std::string failure;
  int solves = 0;  // bed solves of the search
};

// The target's quantity in a converged bed: an outlet quantity, or a
// temperature of a bed or the reactor.
double target_value(const bed::Target& target, const bed::BedResult& result);

// The bed input with every reaction's multiplier times f.
bed::BedInput with_activity(bed::BedInput input, double f);

// The activity at the point whose bed input is `input` (the freed input at
// the point's temperature), solved with `plain` (the case's own
// design targets).
Activity activity_at(const bed::BedInput& input, const bed::Target& target,
                     const bed::Callbacks& callbacks, const bed::SolveOptions& plain);

}  // namespace hcrhost::cycle
