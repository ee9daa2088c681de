/*
 * Hands out consecutive 1-based positions in X from one running size, to blocks and decoys alike,
 * and keeps enough about each to name a position later and to fill a starting vector of the final
 * size.
 */
#include "layout.h"

namespace hcrkin::conformance {

std::int64_t Layout::block(const std::string& prefix, std::int64_t count, bool indexed) {
  const std::int64_t first = size_ + 1;
  segments_.push_back({first, count, prefix, indexed});
  size_ += count;
  return first;
}

void Layout::decoys(std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) decoys_.push_back(++size_);
}

std::int64_t Layout::decoy() {
  if (decoys_.empty()) decoys(1);
  // The cursor only counts up and the modulo wraps it: with decoys at 4 and 9, successive calls
  // return 4, 9, 4.
  const std::int64_t p = decoys_[next_decoy_ % decoys_.size()];
  ++next_decoy_;
  return p;
}

std::string Layout::name(std::int64_t position) const {
  for (const auto& s : segments_) {
    if (position >= s.first && position < s.first + s.count) {
      if (!s.indexed) return s.prefix;
      return s.prefix + "(" + std::to_string(position - s.first + 1) + ")";
    }
  }
  return "X(" + std::to_string(position) + "), not the callback's";
}

std::vector<double> Layout::initial_x(std::mt19937& rng) const {
  std::uniform_real_distribution<double> decoy_value(-3.0, 3.0);
  std::vector<double> x(static_cast<std::size_t>(size_), 1.0);
  for (std::int64_t p : decoys_) x[static_cast<std::size_t>(p - 1)] = decoy_value(rng);
  return x;
}

}  // namespace hcrkin::conformance
