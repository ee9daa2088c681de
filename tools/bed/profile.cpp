#include "bed/profile.h"

#include <algorithm>

#include "bed/scheme.h"

namespace hcrhost::bed {

std::vector<ProfilePoint> profile_at(const BedInput& bed_input, const BedResult& result,
                                     int count) {
  std::vector<ProfilePoint> out;
  if (!result.converged || count < 2 || result.stage_ends.empty()) return out;
  const Tableau& t = tableau(bed_input.scheme);
  const auto q = static_cast<std::size_t>(t.points);
  const std::vector<double>& ends = result.stage_ends;
  const std::vector<ProfilePoint>& nodes = result.profile;  // the inlet, then q per element
  std::size_t e = 0;
  for (int i = 0; i < count; ++i) {
    const double at = i + 1 == count ? 1.0 : static_cast<double>(i) / (count - 1);
    while (e + 1 < ends.size() && at > ends[e]) ++e;
    const double start = e == 0 ? 0.0 : ends[e - 1];
    const double local = std::clamp((at - start) / (ends[e] - start), 0.0, 1.0);
    // The element's start is the node before its first point.
    const std::size_t first = e * q;  // index of the start node in `nodes`
    // After a quench the element starts from the mixed stream.
    const std::size_t bed = bed_input.bed_of_element(static_cast<std::int64_t>(e));
    const bool mixed = bed > 0 && bed_input.first_element(bed) == static_cast<std::int64_t>(e) &&
                       bed < result.bed_inlets.size();
    auto node = [&](std::size_t k) -> const ProfilePoint& {
      return k == 0 && mixed ? result.bed_inlets[bed] : nodes[first + k];
    };
    ProfilePoint p;
    p.catalyst_fraction = at;
    p.stage = static_cast<std::int64_t>(e) + 1;
    p.bed = bed + 1;
    p.node = false;
    for (std::size_t k = 0; k <= q; ++k) {
      const double c = k == 0 ? 0.0 : t.c[k - 1];
      if (local == c) {
        p = node(k);
        p.catalyst_fraction = at;
        p.node = !(k == 0 && mixed);
      }
    }
    if (!p.node && !(local == 0.0 && mixed)) {
      const auto w = interpolation_weights(t, local);
      p.flows.assign(nodes[first].flows.size(), 0.0);
      p.temperature = 0.0;
      p.pressure = 0.0;
      for (std::size_t k = 0; k <= q; ++k) {
        const ProfilePoint& n = node(k);
        p.temperature += w[k] * n.temperature;
        p.pressure += w[k] * n.pressure;
        for (std::size_t m = 0; m < p.liquid.size(); ++m) p.liquid[m] += w[k] * n.liquid[m];
        for (std::size_t j = 0; j < p.flows.size(); ++j) p.flows[j] += w[k] * n.flows[j];
        p.heavy_conversion += w[k] * n.heavy_conversion;
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace hcrhost::bed
