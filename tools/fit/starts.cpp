#include "fit/starts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <random>
#include <thread>

#include "fit/pool.h"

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
  // Every start drawn first, in order, so that start s is the same
  // whatever runs when.
  std::vector<FitSetup> starts(static_cast<std::size_t>(count) + 1, setup);
  for (std::size_t s = 1; s < starts.size(); ++s)
    for (FitParameter& f : starts[s].parameters) {
      const double u = uniform();
      f.start = f.log ? std::exp(std::log(*f.lower) + u * (std::log(*f.upper) - std::log(*f.lower)))
                      : *f.lower + u * (*f.upper - *f.lower);
      f.start = std::clamp(f.start, *f.lower, *f.upper);
    }
  // The starts shared among the threads, each fit's runs on the threads
  // left over; a fit's report is the same for any thread count, and the
  // reports are taken in the starts' order below.
  const int threads = std::max(1, options.threads);
  const int outer = std::min(threads, static_cast<int>(starts.size()));
  FitOptions each = options;
  each.threads = std::max(1, threads / outer);
  // One flag stops every start's fit: raised by the caller's `stop`, or by
  // its `poll` (Python's pending KeyboardInterrupt), which is asked on the
  // calling thread only, between the bed solves of the starts it fits.
  std::atomic<bool> halt{false};
  each.stop = &halt;
  const std::thread::id caller = std::this_thread::get_id();
  each.poll = [&] {
    if (options.stop != nullptr && options.stop->load()) halt.store(true);
    if (options.poll && std::this_thread::get_id() == caller && options.poll()) halt.store(true);
    return halt.load();
  };
  std::vector<std::optional<FitReport>> reports(starts.size());
  {
    Pool pool(outer);
    pool.run(starts.size(), [&](std::size_t s) {
      if (each.poll()) return;
      reports[s] = fit(base, callbacks, starts[s], runs, each);
    });
  }
  ManyStarts out;
  out.drawn = count;
  for (const std::optional<FitReport>& r : reports)
    if (r) out.bed_solves += r->bed_solves;
  bool have_best = false;
  for (std::size_t s = 0; s < reports.size(); ++s) {
    if (!reports[s] || reports[s]->interrupted) {
      // Stopped: the best so far, or this start's best point.
      if (!have_best && reports[s]) out.best = std::move(*reports[s]);
      out.best.interrupted = true;
      break;
    }
    FitReport& r = *reports[s];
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
  // The threads of the whole search, not of the best start's own fit.
  out.best.threads = std::min<int>(
      threads, static_cast<int>(std::min<std::size_t>(starts.size() * runs.size(), 256)));
  std::sort(out.optima.begin(), out.optima.end(),
            [](const Optimum& a, const Optimum& b) { return a.objective < b.objective; });
  return out;
}

}  // namespace hcrhost::fit
