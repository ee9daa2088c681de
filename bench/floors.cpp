#include "floors.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "reactor/slate.h"

namespace bench {

JacobianFloor::JacobianFloor(const ReactorCase& at, std::vector<double> values)
    : v25_(at.v(25) - 1),
      pressure_(at.pressure() - 1),
      c4_(at.c(4) - 1),
      values_(std::move(values)) {}

void JacobianFloor::run(const double* x, double u, double* jval) const {
  // The inputs pass through DoNotOptimize so that no power is hoisted out of
  // the benchmark loop or folded.
  double v25 = x[v25_], pressure = x[pressure_], c4 = x[c4_];
  benchmark::DoNotOptimize(v25);
  benchmark::DoNotOptimize(pressure);
  benchmark::DoNotOptimize(c4);
  benchmark::DoNotOptimize(u);
  constexpr double e1 = 0.9 - 1.0;
  constexpr double e2 = 1.3 - 1.0;
  const double flow = v25 / 0.063;
  const double kgcm2 = pressure / u;
  jval[0] = std::pow(flow, 0.9);
  jval[1] = std::pow(flow, e1);
  jval[2] = std::pow(kgcm2, 1.3);
  jval[3] = std::pow(kgcm2, e2);
  jval[4] = std::pow(c4, 0.1);
  jval[5] = std::pow(c4, 1.1);
  jval[6] = std::sqrt(c4);
  std::memcpy(jval + 7, values_.data() + 7, (values_.size() - 7) * sizeof(double));
  benchmark::DoNotOptimize(jval);
  benchmark::ClobberMemory();
}

ResidualFloor::ResidualFloor(const ReactorCase& at)
    : v25_(at.v(25) - 1), pressure_(at.pressure() - 1), c4_(at.c(4) - 1) {
  namespace slate = hcrkin::reactor;
  for (const slate::Component& s : slate::slate) {
    const std::int64_t c = at.c(s.number) - 1;
    if (s.aromatic_weight != 0.0) aromatics_.push_back({c, s.aromatic_weight});
    if (s.cut != slate::Cut::gas) {
      liquid_.push_back(c);
      liquid_mass_.push_back({c, s.molecular_weight});
    }
    if (s.cut == slate::Cut::heavy) heavy_mass_.push_back({c, s.molecular_weight});
    if (s.sulfur_atoms != 0) sulfur_.push_back({c, static_cast<double>(s.sulfur_atoms)});
    if (s.nitrogen_atoms != 0)
      nitrogen_atoms_.push_back({c, static_cast<double>(s.nitrogen_atoms)});
    if (s.aromatic_carbons != 0) carbons_.push_back({c, static_cast<double>(s.aromatic_carbons)});
  }
  for (std::int64_t i = 25; i <= 34; ++i) {
    for (const slate::Component& s : slate::slate) {
      if (s.nitrogen_weight == i) nitrogen_.push_back({at.p(i) - 1, at.c(s.number) - 1});
    }
  }
  for (std::int64_t y = 0; y < at.extras; ++y) {
    extra_aromatics_.push_back({at.p(35 + 2 * y) - 1, at.c(98 + y) - 1});
    nitrogen_.push_back({at.p(36 + 2 * y) - 1, at.c(98 + y) - 1});
  }
}

namespace {

double weighted_sum(const double* x, const auto& terms) {
  double sum = 0.0;
  for (const auto& t : terms) sum += t.weight * x[t.position];
  return sum;
}

double pair_sum(const double* x, const auto& pairs, double sum) {
  for (const auto& p : pairs) sum += x[p.weight] * x[p.flow];
  return sum;
}

}  // namespace

void ResidualFloor::run(const double* x, double u, double* f) const {
  benchmark::DoNotOptimize(x);
  double v25 = x[v25_], pressure = x[pressure_], c4 = x[c4_];
  benchmark::DoNotOptimize(v25);
  benchmark::DoNotOptimize(pressure);
  benchmark::DoNotOptimize(c4);
  benchmark::DoNotOptimize(u);
  double liquid = 0.0;
  for (std::int64_t c : liquid_) liquid += x[c];
  f[0] = pair_sum(x, extra_aromatics_, weighted_sum(x, aromatics_));
  f[1] = pair_sum(x, nitrogen_, 0.0);
  f[2] = liquid;
  f[3] = weighted_sum(x, liquid_mass_);
  f[4] = weighted_sum(x, heavy_mass_);
  f[5] = weighted_sum(x, sulfur_);
  f[6] = weighted_sum(x, nitrogen_atoms_);
  f[7] = weighted_sum(x, carbons_);
  f[8] = std::pow(v25 / 0.063, 0.9);
  f[9] = std::pow(pressure / u, 1.3);
  f[10] = std::pow(c4, 0.1);
  f[11] = std::sqrt(c4);
  benchmark::DoNotOptimize(f);
  benchmark::ClobberMemory();
}

}  // namespace bench
