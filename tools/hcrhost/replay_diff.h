// hcrhost replay, comparing a replayed call with the recorded one: every
// output the recorded call wrote is compared bit for bit, and every other
// element of every array must still hold the sentinel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "replay_setup.h"

namespace hcrhost::replay {

// The differences of one call, the first few as sentences. A sentence is
// written only for a difference that is shown: `line` makes it, and is not
// called for the others (a record of millions of differing values is
// counted, not described).
class Differences {
 public:
  explicit Differences(std::size_t shown) : shown_(shown) {}
  template <class Line>
  void add(Line&& line) {
    if (lines_.size() < shown_) lines_.push_back(line());
    ++count_;
  }
  std::size_t count() const { return count_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::size_t shown_;
  std::size_t count_ = 0;
  std::vector<std::string> lines_;
};

// The structure listing recorded for each layout, to name the row and column
// of a differing Jacobian value.
class Listings {
 public:
  // Keeps the listing of a structure request.
  void note(const trace::Call& c);
  // " (row i, X(j))" of entry m of the call's listing, or nothing.
  std::string where(const trace::Call& c, std::size_t m) const;

 private:
  struct Listing {
    std::vector<std::int64_t> irow, jcol;
  };
  // The layout: the export, the index-record entries and the arguments that
  // decide the structure.
  static std::string key(const trace::Call& c);
  static constexpr std::size_t max_kept = std::size_t{1} << 24;  // entries of all listings
  std::map<std::string, Listing> map_;
  std::size_t kept_ = 0;
};

// Compares the replayed call's arrays `a` with the recorded call `c`.
void compare(const trace::Call& c, Arrays& a, const Listings& listings, Differences& d);

}  // namespace hcrhost::replay
