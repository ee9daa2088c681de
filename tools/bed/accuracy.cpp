#include "bed/accuracy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bed/quantities.h"
#include "bed/scheme.h"

namespace hcrhost::bed {

namespace {

// 2 / (2^p - 1): Richardson's factor with a margin of two.
double estimate_factor(Scheme s) { return 2.0 / (std::pow(2.0, tableau(s).order) - 1.0); }

}  // namespace

BedInput coarser(const BedInput& bed_input) {
  BedInput c = bed_input;
  c.stage_ends.clear();
  // Pairs of elements within each bed, so that every bed keeps its end.
  for (std::size_t b = 0; b < bed_input.bed_count(); ++b) {
    const std::int64_t first = bed_input.first_element(b);
    const std::int64_t count = bed_input.beds.empty() ? bed_input.stages : bed_input.beds[b].stages;
    for (std::int64_t e = 2; e <= count; e += 2)
      c.stage_ends.push_back(bed_input.stage_end(first + e));
    if (count % 2 != 0) c.stage_ends.push_back(bed_input.stage_end(first + count));
    if (!c.beds.empty()) c.beds[b].stages = (count + 1) / 2;
  }
  c.stages = static_cast<std::int64_t>(c.stage_ends.size());
  return c;
}

double outlet_change(const Outlet& fine, const Outlet& coarse, std::string* worst) {
  double largest = 0.0;
  for (std::size_t k = 0; k < kDifferentiatedQuantities; ++k) {
    const auto q = static_cast<OutletQuantity>(k);
    const double a = quantity_value(q, fine), b = quantity_value(q, coarse);
    const double scale = std::max({std::abs(a), std::abs(b), 1e-300});
    const double d = std::abs(a - b) / scale;
    if (!(d <= largest)) {  // a NaN is the worst
      largest = d;
      if (worst != nullptr) *worst = quantity_info(q).key;
    }
  }
  return largest;
}

BedResult solve_bed_estimated(const BedInput& bed_input, const Callbacks& callbacks,
                              const SolveOptions& options) {
  BedInput at = bed_input;
  std::vector<std::int64_t> tried;
  const double factor = estimate_factor(bed_input.scheme);
  const int order = tableau(bed_input.scheme).order;
  // The stage limit: the reactor blocks of a bed are at most kMaxStages.
  const std::int64_t limit = kMaxStages / tableau(bed_input.scheme).points;
  for (;;) {
    tried.push_back(at.stages);
    BedResult fine = solve_bed(at, callbacks, options);
    if (!fine.converged || at.stages < 2) {
      if (fine.converged) {
        // One element has no coarser grid: the estimate is unknown.
        fine.accuracy = Accuracy{std::nan(""), "", 0, bed_input.tolerance, tried};
      }
      return fine;
    }
    const BedInput half = coarser(at);
    BedResult coarse = solve_bed(half, callbacks, options);
    if (!coarse.converged) {
      fine.converged = false;
      fine.outlet.reset();
      fine.profile.clear();
      fine.failure = "the comparison solve on " + std::to_string(half.stages) +
                     " stages for the error estimate failed: " + coarse.failure;
      return fine;
    }
    Accuracy a;
    a.estimate = factor * outlet_change(*fine.outlet, *coarse.outlet, &a.worst);
    a.coarse_stages = half.stages;
    a.tolerance = bed_input.tolerance;
    a.tried = tried;
    fine.accuracy = a;
    if (bed_input.tolerance <= 0.0 || a.estimate <= bed_input.tolerance) return fine;
    // The count the order predicts, with a margin of 20 %, at least one
    // more than now.
    const double grow = std::pow(a.estimate / bed_input.tolerance, 1.0 / order) * 1.2;
    const double next = std::ceil(static_cast<double>(at.stages) * grow);
    if (at.stages >= limit || !std::isfinite(a.estimate) || !(next <= static_cast<double>(limit))) {
      fine.converged = false;
      fine.outlet.reset();
      fine.profile.clear();
      char text[300];
      std::snprintf(text, sizeof text,
                    "the tolerance %.3g cannot be met within %lld stages: the error estimate "
                    "at %lld stages is %.3g, and order %d predicts %.3g stages",
                    bed_input.tolerance, static_cast<long long>(limit),
                    static_cast<long long>(at.stages), a.estimate, order, next);
      fine.failure = text;
      return fine;
    }
    if (at.beds.empty()) {
      at.stages = std::min<std::int64_t>(
          limit, std::max<std::int64_t>(at.stages + 1, static_cast<std::int64_t>(next)));
      at.stage_ends.clear();
    } else {
      // Every bed's elements grow by the same factor, within the limit.
      for (BedSegment& b : at.beds) {
        const double more = std::ceil(static_cast<double>(b.stages) * grow);
        b.stages = std::max<std::int64_t>(
            b.stages + 1, static_cast<std::int64_t>(std::min(more, static_cast<double>(limit))));
      }
      at.place_beds();  // beyond the limit, the solve refuses the count
    }
  }
}

}  // namespace hcrhost::bed
