// Index layouts for the checks: a variable vector X assembled from named
// blocks at chosen offsets, with variables of "other blocks" between them.
// Those decoys are where the index-record entries a callback must not read
// point, and they must come out of every request unchanged and without a
// derivative.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace hcrkin::conformance {

class Layout {
 public:
  // Appends a block of `count` variables named prefix(1), prefix(2), ...
  // (or just prefix when count is 1 and indexed is false); returns the
  // position of its first variable.
  std::int64_t block(const std::string& prefix, std::int64_t count, bool indexed = true);
  // Appends `count` variables of other blocks.
  void decoys(std::int64_t count);
  // A decoy position for an unread index-record entry (cycles through them).
  std::int64_t decoy();

  std::int64_t size() const { return size_; }
  std::string name(std::int64_t position) const;

  // X with every decoy drawn from [-3, 3] and every block variable 1.
  std::vector<double> initial_x(std::mt19937& rng) const;

 private:
  struct Segment {
    std::int64_t first, count;
    std::string prefix;
    bool indexed;
  };
  std::vector<Segment> segments_;
  std::vector<std::int64_t> decoys_;
  std::size_t next_decoy_ = 0;
  std::int64_t size_ = 0;
};

}  // namespace hcrkin::conformance
