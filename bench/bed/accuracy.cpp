// BM_ToAccuracy/<scheme>/<stages>: the whole solve of the worked example's
// bed as hcrhost run does it, the error estimate's coarser solve included for
// the collocation schemes (estimate 1); backward Euler at the stage count
// whose outlet is within 1e-4 of the converged one, without an estimate.
//
// --accuracy-study: per scheme and stage count, the outlet's error against
// the converged outlet (Radau IIA, 3 points, 512 stages, checked against 2
// points on 1024), the error estimate and the median time of five solves.
#include "bed/accuracy.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "accuracy_study.h"
#include "bed/quantities.h"
#include "bed_fixture.h"

namespace {

using namespace hcrhost::bed;

BedResult run(Scheme scheme, std::int64_t stages, bool estimate) {
  const BedInput b = bed_fixture::example_bed_input(stages, scheme);
  const Callbacks cb = bed_fixture::callbacks(bed_fixture::example_case());
  BedResult r = estimate ? solve_bed_estimated(b, cb) : solve_bed(b, cb);
  if (!r.converged) throw std::runtime_error("the example bed did not converge: " + r.failure);
  return r;
}

void BM_ToAccuracy(benchmark::State& state) {
  const auto scheme = static_cast<Scheme>(state.range(0));
  const bool estimate = scheme != Scheme::backward_euler;
  for (auto _ : state) benchmark::DoNotOptimize(run(scheme, state.range(1), estimate));
}
// The default (Radau IIA, 3 points, 12 stages: 7.4e-8) and backward Euler
// at 3400 stages (its error 0.34/S reaches 1e-4 there).
BENCHMARK(BM_ToAccuracy)
    ->ArgNames({"scheme", "stages"})
    ->Args({static_cast<int>(Scheme::radau3), 12})
    ->Args({static_cast<int>(Scheme::radau2), 48})
    ->Args({static_cast<int>(Scheme::backward_euler), 3400})
    ->Unit(benchmark::kMillisecond);

double median_seconds(Scheme scheme, std::int64_t stages, bool estimate) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run(scheme, stages, estimate);
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

}  // namespace

int accuracy_study() {
  const Outlet reference = *run(Scheme::radau3, 512, false).outlet;
  const Outlet check = *run(Scheme::radau2, 1024, false).outlet;
  std::printf("converged outlet: radau3 on 512 stages; radau2 on 1024 differs by %.1e\n",
              outlet_change(reference, check));
  std::printf("%-15s %7s %7s %10s %10s %10s\n", "scheme", "stages", "points", "error", "estimate",
              "time ms");
  const struct {
    Scheme scheme;
    std::vector<std::int64_t> stages;
  } rows[] = {{Scheme::radau3, {4, 8, 12, 16, 24, 32, 64}},
              {Scheme::radau2, {8, 16, 32, 48, 64, 128}},
              {Scheme::backward_euler, {100, 400, 1600, 3400}}};
  for (const auto& row : rows) {
    for (std::int64_t s : row.stages) {
      const BedResult r = run(row.scheme, s, true);
      const bool estimate = row.scheme != Scheme::backward_euler;
      std::printf("%-15s %7lld %7lld %10.2e %10.2e %10.2f\n", scheme_info(row.scheme).key,
                  static_cast<long long>(s), static_cast<long long>(r.statistics.points),
                  outlet_change(*r.outlet, reference), r.accuracy->estimate,
                  1e3 * median_seconds(row.scheme, s, estimate));
    }
  }
  return 0;
}
