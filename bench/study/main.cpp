// Cases per second of a sweep: 1000 cases of the worked example's bed (the
// inlet pressure from 100 to 200 bar), solved by run_study as hcrhost sweep
// solves them, with the reference host's services, on 1, 2, 4, 8 threads and
// on all cores, at 20 stages (one thread finishes in about ten seconds) and
// at the example's 100.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "bed/layout.h"
#include "bed/newton.h"
#include "bed/system.h"
#include "bed_fixture.h"
#include "study/study.h"

namespace {

using hcrhost::study::Study;

nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

Study pressure_sweep(std::int64_t cases, std::int64_t stages) {
  Study s;
  s.base = read_json(HCRHOST_EXAMPLE);  // the worked example, its bed included
  s.source = HCRHOST_EXAMPLE;
  s.stages = stages;
  s.paths = {"stream.pressure.value"};
  hcrhost::study::Axis axis =
      hcrhost::study::parse_vary("stream.pressure.value=100:200:" + std::to_string(cases));
  s.cases = hcrhost::study::grid_cases({axis});
  s.fingerprint = hcrhost::study::fingerprint(s);
  return s;
}

// Arguments: threads (0: all cores), stages.
void BM_Sweep1000(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                          : static_cast<int>(state.range(0));
  const Study s = pressure_sweep(1000, state.range(1));
  const hcrhost::bed::Callbacks cb = bed_fixture::callbacks(bed_fixture::example_case());
  hcrhost::study::RunOptions options;
  options.threads = threads;
  std::size_t converged = 0;
  for (auto _ : state) {
    const auto rows = hcrhost::study::run_study(s, cb, options);
    converged = 0;
    for (const auto& r : rows) converged += r.converged ? 1 : 0;
    benchmark::DoNotOptimize(converged);
  }
  if (converged != s.cases.size()) state.SkipWithError("a case did not converge");
  state.counters["threads"] = threads;
  state.counters["cases_per_second"] = benchmark::Counter(
      static_cast<double>(s.cases.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// The same sweep with the case's user models: every case also runs its
// deactivation run and light-ends split as hcrhost sweep runs them (one
// lock for both models; a pressure sweep leaves their inputs alone, so each
// is computed once and then taken from the kept results), and with the
// deactivation's activation energy varied as well, so that every case
// computes its own run behind the lock. Arguments: threads (0: all cores),
// stages, whether the activation energy varies.
void BM_Sweep1000WithUserModels(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                          : static_cast<int>(state.range(0));
  Study s = pressure_sweep(1000, state.range(1));
  if (state.range(2) != 0) {
    s.paths.push_back("deactivation.activation_energy");
    for (std::size_t k = 0; k < s.cases.size(); ++k) {
      s.cases[k].push_back(19000.0 + static_cast<double>(k));
    }
    s.fingerprint = hcrhost::study::fingerprint(s);
  }
  s.deactivation = true;
  s.light_ends = true;
  const hcrhost::bed::Callbacks cb = bed_fixture::callbacks(bed_fixture::example_case());
  const auto& e = bed_fixture::plugin().exports();
  hcrhost::study::RunOptions options;
  options.threads = threads;
  std::size_t ok = 0;
  for (auto _ : state) {
    const auto rows = hcrhost::study::run_study(s, cb, options, {e.deactc, e.hcrltend});
    ok = 0;
    for (const auto& r : rows) ok += r.ok() ? 1 : 0;
    benchmark::DoNotOptimize(ok);
  }
  if (ok != s.cases.size()) state.SkipWithError("a case did not converge");
  state.counters["threads"] = threads;
  state.counters["cases_per_second"] = benchmark::Counter(
      static_cast<double>(s.cases.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// What a warm start would save: each case of a pressure line solved from
// the feed, as hcrhost sweep solves it, and from its neighbour's solution
// (the same Newton problem solve_bed builds, the same scales from the feed
// start, only the start point changed). Counters: mean iterations of each
// start, the share of time the warm start saves, and how many of the 13
// outlet-independent unknown sums... rather: how many cases end with
// other bits than the cold start gives. Arguments: cases along the line
// (from 100 to 200 bar), stages.
void BM_WarmStartAlongAPressureLine(benchmark::State& state) {
  namespace bed = hcrhost::bed;
  const Study s = pressure_sweep(state.range(0), state.range(1));
  const bed::Callbacks cb = bed_fixture::callbacks(bed_fixture::example_case());
  double cold_iterations = 0, warm_iterations = 0, cold_seconds = 0, warm_seconds = 0;
  std::int64_t differing = 0, failed = 0;
  for (auto _ : state) {
    cold_iterations = warm_iterations = cold_seconds = warm_seconds = 0;
    differing = failed = 0;
    Eigen::VectorXd previous;
    for (std::size_t k = 0; k < s.cases.size(); ++k) {
      const bed::BedInput input = hcrhost::study::prepare_case(s, s.cases[k]);
      const bed::BedLayout layout =
          bed::lay_out_bed(input.components, input.reactions.size(), input.stages, {});
      bed::BedSystem system(input, layout, cb);
      const Eigen::VectorXd feed = system.start();
      bed::NewtonProblem problem;
      problem.pattern = &system.pattern();
      problem.residuals = [&](const Eigen::VectorXd& u, Eigen::VectorXd& f) {
        system.residuals(u, f);
      };
      problem.jacobian = [&](const Eigen::VectorXd& u, const Eigen::VectorXd&,
                             std::vector<double>& values) { system.jacobian(u, values); };
      problem.positive = &system.positive();
      problem.typical = system.typical_magnitudes(feed);
      problem.row_name = [&](int r) { return system.row_name(r); };
      problem.unknown_name = [&](int u) { return system.unknown_name(u); };
      const auto t0 = std::chrono::steady_clock::now();
      const bed::NewtonResult cold = bed::solve_newton(problem, feed);
      const auto t1 = std::chrono::steady_clock::now();
      if (!cold.converged) ++failed;
      if (k > 0) {
        const bed::NewtonResult warm = bed::solve_newton(problem, previous);
        const auto t2 = std::chrono::steady_clock::now();
        if (!warm.converged) ++failed;
        cold_iterations += cold.history.back().iteration;
        warm_iterations += warm.history.back().iteration;
        cold_seconds += std::chrono::duration<double>(t1 - t0).count();
        warm_seconds += std::chrono::duration<double>(t2 - t1).count();
        if (warm.x.size() != cold.x.size() ||
            std::memcmp(warm.x.data(), cold.x.data(),
                        sizeof(double) * static_cast<std::size_t>(cold.x.size())) != 0) {
          ++differing;
        }
      }
      previous = cold.x;
    }
  }
  if (failed != 0) state.SkipWithError("a solve did not converge");
  const double n = static_cast<double>(s.cases.size() - 1);
  state.counters["cold_iterations"] = cold_iterations / n;
  state.counters["warm_iterations"] = warm_iterations / n;
  state.counters["time_saved"] = 1.0 - warm_seconds / cold_seconds;
  state.counters["cases_with_other_bits"] = static_cast<double>(differing);
}

BENCHMARK(BM_WarmStartAlongAPressureLine)
    ->ArgNames({"cases", "stages"})
    ->Args({11, 100})
    ->Args({101, 100})
    ->Args({1000, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_Sweep1000WithUserModels)
    ->ArgNames({"threads", "stages", "varied"})
    ->Args({1, 20, 0})
    ->Args({8, 20, 0})
    ->Args({1, 20, 1})
    ->Args({8, 20, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_Sweep1000)
    ->ArgNames({"threads", "stages"})
    ->Args({1, 20})
    ->Args({2, 20})
    ->Args({4, 20})
    ->Args({8, 20})
    ->Args({0, 20})
    ->Args({1, 100})
    ->Args({2, 100})
    ->Args({4, 100})
    ->Args({8, 100})
    ->Args({0, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
