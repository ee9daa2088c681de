/*
 * Times the bare arithmetic behind a Jacobian and a residual request, without the bookkeeping
 * around it. The constructors do the lookups once, turning 1-based positions into 0-based offsets
 * and gathering coefficients, so the run methods only load, compute and store. Both run methods
 * must get a vector with the same layout as the case they were built from. Their outputs serve
 * timing and are not in the order of the library's answers.
 */
#include "floors.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "reactor/block_rows.h"
#include "reactor/slate.h"

namespace bench {

JacobianFloor::JacobianFloor(const ReactorCase& at, std::vector<double> values)
    : v25_(at.v(hcrkin::reactor::liquid_per_pressure) - 1),
      pressure_(at.pressure() - 1),
      c4_(at.c(hcrkin::reactor::hydrogen) - 1),
      values_(std::move(values)) {}

void JacobianFloor::run(const double* x, double u, double* jval) const {
  // The inputs pass through DoNotOptimize so that no power is hoisted out of
  // the benchmark loop or folded.
  double v25 = x[v25_], pressure = x[pressure_], c4 = x[c4_];
  benchmark::DoNotOptimize(v25);
  benchmark::DoNotOptimize(pressure);
  benchmark::DoNotOptimize(c4);
  benchmark::DoNotOptimize(u);
  namespace block = hcrkin::reactor;
  const double flow = v25 / block::reference_flow;
  const double kgcm2 = pressure / u;
  // Slots 0 to 6 receive the raw powers and the root, not derivatives; together with the copy
  // below, each entry is stored exactly once.
  jval[0] = std::pow(flow, block::flow_exponent);
  jval[1] = std::pow(flow, block::flow_slope_exponent);
  jval[2] = std::pow(kgcm2, block::pressure_exponent);
  jval[3] = std::pow(kgcm2, block::pressure_slope_exponent);
  jval[4] = std::pow(c4, 0.1);
  jval[5] = std::pow(c4, 1.1);
  jval[6] = std::sqrt(c4);
  // The listing must hold at least seven values, because the subtraction is unsigned and would
  // wrap for a shorter one.
  std::memcpy(jval + 7, values_.data() + 7, (values_.size() - 7) * sizeof(double));
  // Exposing the pointer and then clobbering memory forces the stores to happen, although nothing
  // reads them here.
  benchmark::DoNotOptimize(jval);
  benchmark::ClobberMemory();
}

ResidualFloor::ResidualFloor(const ReactorCase& at)
    : v25_(at.v(hcrkin::reactor::liquid_per_pressure) - 1),
      pressure_(at.pressure() - 1),
      c4_(at.c(4) - 1) {
  namespace slate = hcrkin::reactor;
  first_liquid_flow_ = -1;
  for (const slate::Component& s : slate::slate) {
    if (s.cut == slate::Cut::gas) continue;
    // Only the first liquid flow is kept. The run steps through the rest with one pointer, light
    // before heavy, so the slate must list its liquid components with consecutive numbers and the
    // heavy ones last.
    if (first_liquid_flow_ < 0) first_liquid_flow_ = at.c(s.number) - 1;
    const Coefficients k{s.molecular_weight, s.aromatic_weight, static_cast<double>(s.sulfur_atoms),
                         static_cast<double>(s.nitrogen_atoms),
                         static_cast<double>(s.aromatic_carbons)};
    (s.cut == slate::Cut::heavy ? heavy_ : light_).push_back(k);
  }
  // The nitrogen weights in the order of their parameters.
  for (int j : slate::nitrogen_components) {
    // Both the weight and the flow are read from X at run time, so positions are stored here and
    // not values.
    nitrogen_.push_back({at.p(slate::component(j).nitrogen_weight) - 1, at.c(j) - 1});
  }
  first_extra_weight_ = at.p(slate::extra_aromatic_weight(0)) - 1;
  first_extra_flow_ = at.c(slate::extra_component(0)) - 1;
  extras_ = at.extras;
}

void ResidualFloor::run(const double* x, double u, double* f) const {
  benchmark::DoNotOptimize(x);
  double v25 = x[v25_], pressure = x[pressure_], c4 = x[c4_];
  benchmark::DoNotOptimize(v25);
  benchmark::DoNotOptimize(pressure);
  benchmark::DoNotOptimize(c4);
  benchmark::DoNotOptimize(u);
  // The fixed slate: the aromatic, sulfur, nitrogen-atom and carbon sums have
  // no terms among the light gases, so one pass over the liquid covers all.
  double moles = 0.0, mass = 0.0, heavy = 0.0, aromatics = 0.0, sulfur = 0.0, nitrogen = 0.0,
         carbons = 0.0;
  const double* c = x + first_liquid_flow_;
  // This loop leaves c at the first heavy flow, where the next loop carries on; swapping the two
  // would pair coefficients with the wrong flows.
  for (const Coefficients& k : light_) {
    const double flow = *c++;
    moles += flow;
    mass += k.molecular_weight * flow;
    aromatics += k.aromatic_weight * flow;
    sulfur += k.sulfur * flow;
    nitrogen += k.nitrogen * flow;
    carbons += k.carbons * flow;
  }
  // Heavy components also count in the total mass, so this pass repeats the light sums and adds
  // one more.
  for (const Coefficients& k : heavy_) {
    const double flow = *c++;
    moles += flow;
    mass += k.molecular_weight * flow;
    heavy += k.molecular_weight * flow;
    aromatics += k.aromatic_weight * flow;
    sulfur += k.sulfur * flow;
    nitrogen += k.nitrogen * flow;
    carbons += k.carbons * flow;
  }
  double weighted_nitrogen = 0.0;
  for (const Pair& p : nitrogen_) weighted_nitrogen += x[p.weight] * x[p.flow];
  // The extra components: two more chains, side by side.
  const double* weight = x + first_extra_weight_;
  const double* extra = x + first_extra_flow_;
  // Weights lie in pairs, aromatic then nitrogen, while flows lie singly: y = 1 reads weight[2],
  // weight[3] and extra[1]. With no extras the loop does nothing.
  for (std::int64_t y = 0; y < extras_; ++y) {
    aromatics += weight[2 * y] * extra[y];
    weighted_nitrogen += weight[2 * y + 1] * extra[y];
  }
  f[0] = aromatics;
  f[1] = weighted_nitrogen;
  f[2] = moles;
  f[3] = mass;
  f[4] = heavy;
  f[5] = sulfur;
  f[6] = nitrogen;
  f[7] = carbons;
  namespace block = hcrkin::reactor;
  f[8] = std::pow(v25 / block::reference_flow, block::flow_exponent);
  f[9] = std::pow(pressure / u, block::pressure_exponent);
  f[10] = std::pow(c4, 0.1);
  f[11] = std::sqrt(c4);
  benchmark::DoNotOptimize(f);
  benchmark::ClobberMemory();
}

}  // namespace bench
