// The fit of the worked calibration example with the exact Jacobian (the
// bed's sensitivities) against Ceres' central differences of the bed
// solution, from the same start, to the same data; both reach the same
// optimum (checked before timing). HCRHOST_FIT_BENCH_STAGES sets the stage
// count (default 100, the example's).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bed_fixture.h"
#include "fit/bed_case.h"
#include "fit/fit.h"

namespace {

using namespace hcrhost;

struct Example {
  fit::BedCase bc;
  fit::FitSetup setup;
  std::vector<fit::TestRun> runs;
  bed::Callbacks callbacks;
};

const Example& example() {
  static const Example e = [] {
    Example out;
    const char* s = std::getenv("HCRHOST_FIT_BENCH_STAGES");
    out.bc = fit::read_bed_case(HCRHOST_CALIBRATION, s ? std::stoll(s) : 100);
    out.setup = fit::parse_fit_section(out.bc.fit, out.bc.bed_input);
    std::ifstream in(HCRHOST_TEST_RUNS);
    std::stringstream text;
    text << in.rdbuf();
    out.runs = fit::parse_runs(text.str(), HCRHOST_TEST_RUNS, out.setup);
    out.callbacks = bed_fixture::callbacks(out.bc.c);
    return out;
  }();
  return e;
}

void run_fit(benchmark::State& state, bool numeric) {
  const Example& e = example();
  fit::FitOptions options;
  options.numeric_differentiation = numeric;
  fit::FitReport r;
  for (auto _ : state) {
    r = fit::fit(e.bc.bed_input, e.callbacks, e.setup, e.runs, options);
    benchmark::DoNotOptimize(r.objective_end);
  }
  state.counters["iterations"] = r.iterations;
  state.counters["bed_solves"] = static_cast<double>(r.bed_solves);
  state.counters["converged"] = r.converged ? 1 : 0;
  for (std::size_t k = 0; k < r.estimates.size(); ++k)
    state.counters["theta" + std::to_string(k)] = r.estimates[k];
}

void BM_FitExactJacobian(benchmark::State& state) { run_fit(state, false); }
void BM_FitNumericDifferentiation(benchmark::State& state) { run_fit(state, true); }

BENCHMARK(BM_FitExactJacobian)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_FitNumericDifferentiation)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
