// Cases per second of a sweep: 1000 cases of the worked example's bed (the
// inlet pressure from 100 to 200 bar), solved by run_study as hcrhost sweep
// solves them, with the reference host's services, on 1, 2, 4, 8 threads and
// on all cores, at 20 stages (one thread finishes in about ten seconds) and
// at the example's 100.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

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

BENCHMARK(BM_Sweep1000)
    ->ArgNames({"threads", "stages"})
    ->Args({1, 20})
    ->Args({2, 20})
    ->Args({4, 20})
    ->Args({8, 20})
    ->Args({0, 20})
    ->Args({1, 100})
    ->Args({8, 100})
    ->Args({0, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
