/*
 * Judges a replay after the export has run: NZ, residuals, IROW, JCOL, JVAL, X and IFLAG are held
 * against the recorded call, and an element the record does not name must still hold its sentinel.
 * Structure requests passed to note leave their rows and columns in a map keyed by layout, and
 * compare asks where for them when a Jacobian value differs, so a layout's listing has to be noted
 * before its values are compared. Trace positions and replay positions of X differ by the shift
 * that prepare chose, and it is applied here both ways.
 */
#include "replay_diff.h"

#include <algorithm>
#include <bit>

#include "trace/readable.h"

namespace hcrhost::replay {

using trace::Argument;
using trace::Call;

void Listings::note(const Call& c) {
  // The limit of 1024 layouts is tested before the lookup, so once it is reached even a layout
  // already in the map keeps its old listing.
  if (c.request != 'S' || !c.has(trace::output_jcol) || map_.size() >= 1024) return;
  // A record may repeat a long listing in one byte: what is kept is bounded
  // by entries, not by records.
  const std::size_t entries = c.irow.size() + c.jcol.size();
  // The lookup creates an empty listing for a new layout, and it stays empty when the budget below
  // refuses the entries; where then returns no text for it.
  Listing& l = map_[key(c)];
  const std::size_t before = l.irow.size() + l.jcol.size();  // counted in kept_
  // A replaced listing's entries are taken off first, so they do not count twice: with 1000 kept,
  // replacing 100 entries by 120 leaves 1020. The subtraction cannot wrap, because kept_ already
  // includes them.
  if (kept_ - before + entries > max_kept) return;
  kept_ = kept_ - before + entries;
  l = {c.irow, c.jcol};
}

std::string Listings::where(const Call& c, std::size_t m) const {
  auto it = map_.find(key(c));
  if (it == map_.end() || m >= it->second.jcol.size()) return {};
  const auto& l = it->second;
  std::string s = " (";
  if (m < l.irow.size()) s += "row " + std::to_string(l.irow[m]) + ", ";
  return s + "X(" + std::to_string(l.jcol[m]) + "))";
}

// Builds one text from the export number, the index entries in recorded order and the arguments,
// such as "2 R1=40 R2=75". The letters and blanks keep neighbouring numbers apart. RPAR(2) and
// LREVR are left out, so calls that differ only in these share a listing.
std::string Listings::key(const Call& c) {
  std::string k = std::to_string(static_cast<int>(c.export_id));
  for (const auto& e : c.index_entries)
    k += " R" + std::to_string(e.entry) + "=" + std::to_string(e.value);
  for (const auto& a : c.arguments) {
    if (a.argument == Argument::rpar2 || a.argument == Argument::lrevr) continue;
    k += " A" + std::to_string(static_cast<int>(a.argument)) + "=" + std::to_string(a.value);
  }
  return k;
}

namespace {

std::string entry_name(const char* array, std::size_t i) {
  return std::string(array) + "(" + std::to_string(i + 1) + ")";
}

std::string recorded_and_replayed(double recorded, double replayed) {
  // Callers come here only when the bits differ, yet both values may print the same. In that case
  // both are formatted again with the flag set.
  const bool alike = trace::real(recorded) == trace::real(replayed);
  return "recorded " + trace::real(recorded, alike) + ", replayed " + trace::real(replayed, alike);
}

// A null `recorded` means the call did not write the array, so n is 0 and each element must be the
// sentinel. The line passed to add captures by reference, which holds because add calls it at once
// or not at all.
template <class Where>
void compare_reals(Differences& d, const char* array, const std::vector<double>* recorded,
                   const std::vector<double>& replayed, Where where) {
  const std::size_t n = recorded != nullptr ? recorded->size() : 0;
  for (std::size_t i = 0; i < replayed.size(); ++i) {
    if (i < n) {
      // Comparing bits makes a NaN equal to an identical NaN and tells 0.0 from -0.0; the sentinel
      // is itself a NaN, so a comparison with == could never recognise it.
      if (bits((*recorded)[i]) != bits(replayed[i])) {
        d.add([&] {
          return entry_name(array, i) + where(i) + ": " +
                 recorded_and_replayed((*recorded)[i], replayed[i]);
        });
      }
    } else if (bits(replayed[i]) != sentinel_bits) {
      d.add([&] {
        return entry_name(array, i) + ": written (" + trace::real(replayed[i]) +
               "), but the recorded call did not write it";
      });
    }
  }
}

// `shift` is added to each replayed value before the comparison: JCOL holds
// positions in the replay's moved X.
void compare_ints(Differences& d, const char* array, const std::vector<std::int64_t>* recorded,
                  const std::vector<std::int64_t>& replayed, std::int64_t shift = 0) {
  const std::size_t n = recorded != nullptr ? recorded->size() : 0;
  for (std::size_t i = 0; i < replayed.size(); ++i) {
    if (i < n) {
      // With a shift of 899, a replayed 4101 stands for the recorded 5000. The sentinel test
      // further down uses the unshifted value, since an untouched element was never a position.
      const std::int64_t got = replayed[i] + shift;
      if ((*recorded)[i] != got) {
        d.add([&] {
          return entry_name(array, i) + ": recorded " + std::to_string((*recorded)[i]) +
                 ", replayed " + std::to_string(got);
        });
      }
    } else if (replayed[i] != sentinel_int) {
      d.add([&] {
        return entry_name(array, i) + ": written (" + std::to_string(replayed[i]) +
               "), but the recorded call did not write it";
      });
    }
  }
}

}  // namespace

void compare(const Call& c, Arrays& a, const Listings& listings, Differences& d) {
  if (c.has(trace::output_nz) && a.nz != c.nz) {
    d.add([&] {
      return "NZ: recorded " + std::to_string(c.nz) + ", replayed " + std::to_string(a.nz);
    });
  }
  if (!trace::is_user_model(c.export_id) && !c.has(trace::output_nz) && a.nz != sentinel_int) {
    d.add([&] {
      return "NZ: written (" + std::to_string(a.nz) + "), but the recorded call did not write it";
    });
  }
  const auto none = [](std::size_t) { return std::string(); };
  compare_reals(d, trace::residual_name(c.export_id), c.has(trace::output_f) ? &c.f : nullptr, a.f,
                none);
  compare_ints(d, "IROW", c.has(trace::output_irow) ? &c.irow : nullptr, a.irow);
  // Of the two integer arrays only JCOL holds positions in X, so IROW is compared without the
  // shift.
  compare_ints(d, "JCOL", c.has(trace::output_jcol) ? &c.jcol : nullptr, a.jcol, a.shift);
  compare_reals(d, "JVAL", c.has(trace::output_jval) ? &c.jval : nullptr, a.jval,
                [&](std::size_t m) { return listings.where(c, m); });

  // Every element of X (or XM): the recorded value after the call where the
  // call wrote it, the value it read where it only read it, the sentinel
  // everywhere else. The elements the record names, by their place in x
  // (a written value after a read one of the same place, so that it wins).
  struct Expected {
    std::size_t at;
    std::uint64_t bits;
    bool written;
  };
  std::vector<Expected> named;
  named.reserve(c.reads.size() + c.writes.size());
  // The same mapping as Arrays::element. If the lowest position is 5000 and the guard 4100, shift
  // is 899 and index(5000) is 4100, the first element after the guard.
  auto index = [&](std::int64_t p) { return static_cast<std::size_t>(p - a.shift - 1); };
  auto inside = [&](std::int64_t p) {
    // The test for at least 1 comes before the cast, so a negative difference never becomes a huge
    // unsigned number. Positions outside x are dropped, which can happen for a user model's writes
    // because prepare sizes its x from inputs and reads.
    return p - a.shift >= 1 && static_cast<std::size_t>(p - a.shift) <= a.x.size();
  };
  for (std::size_t i = 0; i < c.reads.size(); ++i) {
    const std::int64_t p = c.reads.positions[i];
    if (inside(p)) named.push_back({index(p), bits(c.reads.values[i]), false});
  }
  for (std::size_t i = 0; i < c.writes.size(); ++i) {
    const std::int64_t p = c.writes.positions[i];
    if (inside(p)) named.push_back({index(p), bits(c.writes.values[i]), true});
  }
  // Stability keeps the recorded order among entries of the same place and kind, so the last of
  // several writes to one element is the one expected.
  std::stable_sort(named.begin(), named.end(), [](const Expected& l, const Expected& r) {
    return l.at < r.at || (l.at == r.at && !l.written && r.written);
  });
  const char* x = trace::vector_name(c.export_id);
  auto name = [&](std::size_t i) {
    return std::string(x) + "(" + std::to_string(static_cast<std::int64_t>(i) + 1 + a.shift) + ")";
  };
  // k only moves forward, so x and the sorted list are walked once together. With entries at 5
  // (read), 5 (written) and 9, element 5 ends on the written one, and element 6 finds k at 9 and
  // expects the sentinel.
  std::size_t k = 0;
  for (std::size_t i = 0; i < a.x.size(); ++i) {
    // The last entry for this element: the written value, if any.
    while (k < named.size() && named[k].at < i) ++k;
    while (k + 1 < named.size() && named[k + 1].at == i) ++k;
    const bool is_named = k < named.size() && named[k].at == i;
    const std::uint64_t expected = is_named ? named[k].bits : sentinel_bits;
    if (bits(a.x[i]) == expected) continue;
    if (is_named && named[k].written) {
      d.add([&] {
        return name(i) +
               " after the call: " + recorded_and_replayed(std::bit_cast<double>(expected), a.x[i]);
      });
    } else if (expected != sentinel_bits) {
      d.add([&] {
        return name(i) + ": overwritten (" + trace::real(a.x[i]) +
               "); the recorded call only read it (" +
               trace::real(std::bit_cast<double>(expected)) + ")";
      });
    } else {
      d.add([&] {
        return name(i) + ": written (" + trace::real(a.x[i]) +
               "), but the recorded call did not write it";
      });
    }
  }
  if (c.has(trace::output_iflag) && a.iflag != c.iflag) {
    d.add([&] {
      return "IFLAG on return: recorded " + std::to_string(c.iflag) + ", replayed " +
             std::to_string(a.iflag);
    });
  }
}

}  // namespace hcrhost::replay
