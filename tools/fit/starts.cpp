#include "fit/starts.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace hcrhost::fit {

namespace {

// Two optima are one when every parameter agrees to this, relative (in
// ln theta for a log-scaled parameter, which is then absolute).
constexpr double kSameOptimum = 1e-4;

bool same(const FitSetup& setup, const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double d = setup.parameters[k].log
                         ? std::abs(std::log(a[k] / b[k]))
                         : std::abs(a[k] - b[k]) / std::max(std::abs(a[k]), std::abs(b[k]));
    if (!(d <= kSameOptimum)) return false;
  }
  return true;
}

}  // namespace

ManyStarts fit_from_starts(const bed::BedInput& base, const bed::Callbacks& callbacks,
                           const FitSetup& setup, const std::vector<TestRun>& runs,
                           const FitOptions& options, int count, std::uint64_t seed) {
  for (std::size_t k = 0; k < setup.parameters.size(); ++k) {
    const FitParameter& f = setup.parameters[k];
    if (!f.lower || !f.upper)
      throw FitInputError("fit.parameters[" + std::to_string(k) +
                          "]: many starts are drawn within the bounds: give lower and upper");
  }
  // The 64-bit Mersenne twister's output is fixed by the standard; the
  // uniform variate is made here from its top 53 bits, as the standard
  // library's distributions differ between implementations.
  std::mt19937_64 random(seed);
  auto uniform = [&] { return static_cast<double>(random() >> 11) * 0x1.0p-53; };
  ManyStarts out;
  out.drawn = count;
  bool have_best = false;
  for (int s = 0; s <= count; ++s) {
    if (options.stop != nullptr && options.stop->load()) break;
    FitSetup start = setup;
    if (s > 0)
      for (FitParameter& f : start.parameters) {
        const double u = uniform();
        f.start = f.log
                      ? std::exp(std::log(*f.lower) + u * (std::log(*f.upper) - std::log(*f.lower)))
                      : *f.lower + u * (*f.upper - *f.lower);
        f.start = std::clamp(f.start, *f.lower, *f.upper);
      }
    FitReport r = fit(base, callbacks, start, runs, options);
    out.bed_solves += r.bed_solves;
    if (r.interrupted) {
      if (!have_best)
        out.best = std::move(r);
      else
        out.best.interrupted = true;
      break;
    }
    if (!r.converged || !r.failure.empty() || !std::isfinite(r.objective_end)) {
      ++out.failed;
      if (s == 0 && !have_best) out.best = r;  // the section's own start, for its message
      continue;
    }
    auto known = std::find_if(out.optima.begin(), out.optima.end(), [&](const Optimum& o) {
      return same(setup, o.estimates, r.estimates);
    });
    if (known == out.optima.end())
      out.optima.push_back({r.estimates, r.objective_end, 1});
    else {
      ++known->starts;
      if (r.objective_end < known->objective) {  // the same optimum, reached more closely
        known->objective = r.objective_end;
        known->estimates = r.estimates;
      }
    }
    if (!have_best || r.objective_end < out.best.objective_end) {
      out.best = std::move(r);
      have_best = true;
    }
  }
  std::sort(out.optima.begin(), out.optima.end(),
            [](const Optimum& a, const Optimum& b) { return a.objective < b.objective; });
  return out;
}

}  // namespace hcrhost::fit
