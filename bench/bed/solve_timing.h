// The whole solve_bed timed by a benchmark, with the split of its own
// clock as counters (bench/bed/main.cpp): the LU's analysis, factorisations
// and solves, the library's callbacks, the host's rows and scatter, and the
// rest (layout, 'S', pattern, start, Newton's bookkeeping, report), each in
// ms per solve; the Newton iterations; "s_per_stage" per stage or element.
#pragma once

#include <benchmark/benchmark.h>

#include "bed/solve.h"

namespace bed_bench {

void time_solve(benchmark::State& state, const hcrhost::bed::BedInput& bed_input,
                const hcrhost::bed::Callbacks& cb, const hcrhost::bed::SolveOptions& options);

}  // namespace bed_bench
