/*
 * Finds the factor on the reaction rates that brings a reactor back to its target, by solving the
 * bed at trial values. Searching over x = ln f keeps the trial factors positive. The search tries
 * f = 1, walks until the miss changes sign, then narrows that bracket with TOMS 748.
 */
#include "cycle/activity.h"

#include <algorithm>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>

#include "bed/quantities.h"

namespace hcrhost::cycle {

double target_value(const bed::Target& target, const bed::BedResult& result) {
  if (!target.temperature) return bed::quantity_value(target.quantity, *result.outlet);
  if (target.temperature->reactor) return result.wabt;
  return bed::bed_figure(bed::figure_of(target.temperature->figure),
                         result.beds.at(target.temperature->bed));
}

bed::BedInput with_activity(bed::BedInput input, double f) {
  // Scales what the case already has: 2.0 with f = 0.8 becomes 1.6. The input is a copy, so trials
  // do not accumulate.
  for (auto& r : input.reactions) r.rate.multiplier *= f;
  return input;
}

Activity activity_at(const bed::BedInput& input, const bed::Target& target,
                     const bed::Callbacks& callbacks, const bed::SolveOptions& plain) {
  Activity out;
  const double scale = std::max(1.0, std::abs(target.target));
  std::string failure;
  // g(x) = q(e^x) - target over x = ln f, none where the reactor does not
  // converge; within the tolerance is a root.
  auto evaluate = [&](double x) -> std::optional<double> {
    ++out.solves;
    const bed::BedResult r = bed::solve_bed(with_activity(input, std::exp(x)), callbacks, plain);
    if (!r.converged) {
      failure = "the reactor does not converge at the activity " + std::to_string(std::exp(x)) +
                ": " + r.failure;
      return std::nullopt;
    }
    const double v = target_value(target, r) - target.target;
    // A miss within tolerance becomes an exact zero, which the tests below and TOMS 748 take as a
    // root. A target of 650 allows 6.5e-7.
    return std::abs(v) < kActivityTargetTolerance * scale ? 0.0 : v;
  };
  const auto g0 = evaluate(0.0);
  if (!g0) {
    out.failure = failure;
    return out;
  }
  if (*g0 == 0.0) {
    out.factor = 1.0;
    return out;
  }
  // The bracket: steps of ln f from 1 until g changes sign, in the direction
  // along which |g| falls first; a step where the reactor does not converge
  // is halved.
  double step = std::log(kActivityStep);
  double direction = -1.0;
  double a = 0.0, ga = *g0, b = 0.0, gb = *g0;
  bool turned = false;
  for (int k = 0;; ++k) {
    // Halving alone ends the walk after 32 failures in a row, when ln 1.25 = 0.223 has shrunk
    // below 1e-10.
    if (k == kMaxActivitySteps || step < kActivityTolerance) {
      out.failure = failure.empty() ? "no activity meets the target within " +
                                          std::to_string(kMaxActivitySteps) + " steps"
                                    : failure;
      return out;
    }
    b = a + direction * step;
    const auto g = evaluate(b);
    if (!g) {
      // The next try starts again from a, the last converged point, and later steps keep the
      // shorter length.
      step *= 0.5;
      continue;
    }
    gb = *g;
    if (gb == 0.0) {
      out.factor = std::exp(b);
      return out;
    }
    if ((gb > 0.0) != (ga > 0.0)) break;
    // If the first converged step, say f = 0.8, misses by more than f = 1 did, the walk turns,
    // once only, and tries 1.25.
    if (!turned && a == 0.0 && std::abs(gb) > std::abs(ga)) {
      turned = true;
      direction = -direction;
      continue;
    }
    a = b;
    ga = gb;
  }
  bool failed = false;
  auto g = [&](double x) {
    // After a failed solve, zero makes TOMS 748 stop; its bracket is then discarded below.
    if (failed) return 0.0;
    const auto v = evaluate(x);
    failed = !v;
    return v.value_or(0.0);
  };
  auto narrow = [](double lo, double hi) { return std::abs(hi - lo) <= kActivityTolerance; };
  std::uintmax_t iterations = kMaxActivityEvaluations;
  // The lower end must come first, and a downward walk leaves b below a, such as ln 0.64 and ln
  // 0.8. Passing the known ga and gb saves two bed solves.
  const auto bracket = a < b
                           ? boost::math::tools::toms748_solve(g, a, b, ga, gb, narrow, iterations)
                           : boost::math::tools::toms748_solve(g, b, a, gb, ga, narrow, iterations);
  if (failed) {
    out.failure = failure;
    return out;
  }
  out.factor = std::exp(0.5 * (bracket.first + bracket.second));
  return out;
}

}  // namespace hcrhost::cycle
