// The fit of the worked calibration example with the exact Jacobian (the
// bed's sensitivities) against Ceres' central differences of the bed
// solution, from the same start, to the same data. After timing, the program
// compares the two optima and fails if they differ by more than 1e-5
// relative. HCRHOST_FIT_BENCH_STAGES sets the stage count (default the
// case's own: the default scheme's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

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
    out.bc = fit::read_bed_case(HCRHOST_CALIBRATION,
                                s ? std::optional<std::int64_t>(std::stoll(s)) : std::nullopt);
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

// The estimates each way reached, for the comparison after the timings.
std::vector<double> optimum[2];

void run_fit(benchmark::State& state, bool numeric) {
  const Example& e = example();
  fit::FitOptions options;
  options.numeric_differentiation = numeric;
  options.threads = static_cast<int>(state.range(0));
  fit::FitReport r;
  for (auto _ : state) {
    r = fit::fit(e.bc.bed_input, e.callbacks, e.setup, e.runs, options);
    benchmark::DoNotOptimize(r.objective_end);
  }
  if (state.range(0) == 1) optimum[numeric ? 1 : 0] = r.estimates;
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["iterations"] = r.iterations;
  state.counters["bed_solves"] = static_cast<double>(r.bed_solves);
  state.counters["residual_evaluations"] = r.residual_evaluations;
  state.counters["jacobian_evaluations"] = r.jacobian_evaluations;
  state.counters["converged"] = r.converged ? 1 : 0;
  for (std::size_t k = 0; k < r.estimates.size(); ++k)
    state.counters["theta" + std::to_string(k)] = r.estimates[k];
}

void BM_FitExactJacobian(benchmark::State& state) { run_fit(state, false); }
void BM_FitNumericDifferentiation(benchmark::State& state) { run_fit(state, true); }

// The runs on one thread and on eight (FitOptions::threads; the same
// report either way).
BENCHMARK(BM_FitExactJacobian)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_FitNumericDifferentiation)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (optimum[0].empty() || optimum[1].empty()) return 0;  // one of them filtered out
  if (optimum[0].size() != optimum[1].size()) {
    std::fprintf(stderr, "the two fits estimated different parameter counts\n");
    return 1;
  }
  double worst = 0.0;
  for (std::size_t k = 0; k < optimum[0].size(); ++k)
    worst = std::max(
        worst, std::abs(optimum[0][k] - optimum[1][k]) / std::max(std::abs(optimum[0][k]), 1e-300));
  std::printf("same optimum: the estimates differ by %.3g relative at most\n", worst);
  return worst <= 1e-5 ? 0 : 1;
}
