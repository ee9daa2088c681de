// The reactor block's structure request: the listing entry by entry against
// the rows as described, the row table's positions and counts, the
// extra-component pairs, and what 'S' must not read or write.
#include <set>
#include <utility>

#include "reactor_support.h"

namespace hcrkin::test {
namespace {

// Checks the (row, column) listing that request 'S' writes for the reactor block, from several
// independent angles. ReactorCase supplies sentinel-filled host arrays, and most calls pass a null
// X, so a structure request that read a variable would fail at once. The listing is compared with
// expected_listing, with a hand-written table of row positions, and with the extra-component pairs
// at the ends of rows 5 and 6. Positions are 1-based as the host counts them, so position m is
// element m - 1 of irow and jcol. The size depends on N solely through e = max(N - 97, 0).
class ReactorStructure : public ReactorTest, public ::testing::WithParamInterface<std::int64_t> {};

// Component counts below the slate's size list as if there were no extras.
INSTANTIATE_TEST_SUITE_P(ComponentCounts, ReactorStructure,
                         ::testing::Values(60, 96, 97, 98, 99, 120),
                         [](const auto& tc) { return "N" + std::to_string(tc.param); });

// The random fill serves expected_listing, which reads X to form values; rows and columns are
// compared here, not those values.
TEST_P(ReactorStructure, ListsEveryEntryInTheDescribedOrder) {
  ReactorCase k(GetParam());
  k.fill_random(11);
  const auto expected = expected_listing(k, u());
  k.call('S', nullptr);  // the structure reads no value of X
  // Both size checks must stop the test on failure, because the loops below index irow and jcol up
  // to the expected size. The arrays hold five entries more than listing_size, and those spares
  // reveal an overrun.
  ASSERT_EQ(k.nz, listing_size(k.n));
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(k.nz));
  for (std::size_t m = 0; m < expected.size(); ++m) {
    EXPECT_EQ(k.irow[m], expected[m].row) << "entry " << m + 1;
    EXPECT_EQ(k.jcol[m], expected[m].col) << "entry " << m + 1 << ", row " << expected[m].row;
  }
  // Nothing beyond the count, and nothing of the other outputs.
  for (std::size_t m = expected.size(); m < k.irow.size(); ++m) {
    EXPECT_EQ(k.irow[m], sentinel_int);
    EXPECT_EQ(k.jcol[m], sentinel_int);
  }
  for (double value : k.jval) EXPECT_TRUE(is_sentinel(value));
  for (double value : k.f) EXPECT_TRUE(is_sentinel(value));
}

TEST_P(ReactorStructure, RowBlocksSitWhereTheRowTablePutsThem) {
  ReactorCase k(GetParam());
  k.call('S', nullptr);
  // Zero for N = 60, 96 and 97, and 23 for N = 120, where row 5 grows from 57 to 103 entries.
  const std::int64_t e = extra_count(k.n);
  // Row: first position, entry count.
  std::vector<std::pair<std::int64_t, std::int64_t>> table = {
      {1, 6}, {7, 7}, {14, 6}, {20, 7}, {27, 57 + 2 * e}, {84 + 2 * e, 21 + 2 * e}};
  // Twelve rows of three entries: row 7 starts at 105 + 4e and row 18 at 138 + 4e, so row 19
  // follows at 141 + 4e.
  for (std::int64_t row = 7; row <= 18; ++row) table.push_back({105 + 4 * e + 3 * (row - 7), 3});
  table.insert(table.end(), {{141 + 4 * e, 90},
                             {231 + 4 * e, 44},
                             {275 + 4 * e, 3},
                             {278 + 4 * e, 15},
                             {293 + 4 * e, 12},
                             {305 + 4 * e, 58},
                             {363 + 4 * e, 91}});
  ASSERT_EQ(table.size(), 25u);
  // Running position that ties the table together: a wrong count shows up as a gap or overlap at
  // the next row's start.
  std::int64_t next = 1;
  for (std::int64_t row = 1; row <= 25; ++row) {
    const auto [first, count] = table[static_cast<std::size_t>(row - 1)];
    EXPECT_EQ(first, next) << "row " << row << " does not follow the previous one";
    for (std::int64_t m = first; m < first + count; ++m) {
      ASSERT_EQ(k.irow[static_cast<std::size_t>(m - 1)], row) << "position " << m;
    }
    next = first + count;
  }
  // Row 25 starts at 363 + 4e with 91 entries, so the last position is 453 + 4e.
  EXPECT_EQ(next - 1, k.nz);
  // The listing ends with row 25's entry for C(97).
  EXPECT_EQ(k.jcol[static_cast<std::size_t>(k.nz - 1)], k.c(97));
}

TEST_P(ReactorStructure, HasOneEntryPerVariableOfARowAndNoneForUnusedQuantities) {
  ReactorCase k(GetParam());
  k.call('S', nullptr);
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  // Rows 7 to 18 use P(1) to P(12), row 6 uses P(25) to P(34) and the extras start at P(35), which
  // leaves P(13) to P(24) without an entry.
  std::set<std::int64_t> unused = {k.c(1)};
  for (std::int64_t j = 5; j <= 8; ++j) unused.insert(k.c(j));
  for (std::int64_t i = 13; i <= 24; ++i) unused.insert(k.p(i));
  for (std::int64_t m = 0; m < k.nz; ++m) {
    const auto row = k.irow[static_cast<std::size_t>(m)];
    const auto col = k.jcol[static_cast<std::size_t>(m)];
    EXPECT_TRUE(seen.insert({row, col}).second)
        << "row " << row << " lists column " << col << " twice";
    EXPECT_EQ(unused.count(col), 0u) << "entry " << m + 1 << " for an unused quantity";
  }
}

TEST_P(ReactorStructure, DependsOnTheCountAndIndexRecordOnly) {
  ReactorCase k(GetParam());
  k.call('S', nullptr);
  const auto irow = k.irow;
  const auto jcol = k.jcol;
  // The first call had a null X, this one has random values; the whole arrays must agree, spare
  // sentinels included.
  k.fill_random(3);
  k.call('S');
  EXPECT_EQ(k.irow, irow);
  EXPECT_EQ(k.jcol, jcol);
  const auto nz = k.nz;
  k.call('J');
  EXPECT_EQ(k.nz, nz);
}

// The extra-component pairs at the positions stated for them.
struct ExtraPairs {
  std::int64_t n;
  std::int64_t nz;
  // Last entries of rows 5 and 6: (row, column) as (kind, index).
  std::vector<std::pair<char, std::int64_t>> row5_tail, row6_tail;
};

// Test names and messages show the component count, not the object's bytes.
void PrintTo(const ExtraPairs& c, std::ostream* os) { *os << "N = " << c.n; }

class ReactorExtras : public ReactorTest, public ::testing::WithParamInterface<ExtraPairs> {};

// Each extra component adds two entries to row 5 and two to row 6, hence 453 + 4 * 23 = 545 for N
// = 120. Its pair y = 22 uses P(35 + 44) = P(79) in row 5 and P(80) in row 6. With N = 97 the
// tails are the ordinary last entries.
INSTANTIATE_TEST_SUITE_P(
    ComponentCounts, ReactorExtras,
    ::testing::Values(ExtraPairs{97, 453, {{'C', 96}, {'C', 97}}, {{'P', 34}, {'C', 96}}},
                      ExtraPairs{98, 457, {{'P', 35}, {'C', 98}}, {{'P', 36}, {'C', 98}}},
                      ExtraPairs{99,
                                 461,
                                 {{'P', 35}, {'C', 98}, {'P', 37}, {'C', 99}},
                                 {{'P', 36}, {'C', 98}, {'P', 38}, {'C', 99}}},
                      ExtraPairs{120, 545, {{'P', 79}, {'C', 120}}, {{'P', 80}, {'C', 120}}}),
    [](const auto& tc) { return "N" + std::to_string(tc.param.n); });

TEST_P(ReactorExtras, PairsEndRowsFiveAndSix) {
  const ExtraPairs& c = GetParam();
  ReactorCase k(c.n);
  k.call('S', nullptr);
  ASSERT_EQ(k.nz, c.nz);
  const auto column = [&](std::pair<char, std::int64_t> q) {
    return q.first == 'P' ? k.p(q.second) : k.c(q.second);
  };
  // Takes the 1-based position of the row's last entry and walks the tail forwards. For N = 98,
  // row 5 ends at 85, so a tail of two starts at 84.
  const auto check_tail = [&](std::int64_t row, std::int64_t last,
                              const std::vector<std::pair<char, std::int64_t>>& tail) {
    const auto first = last - static_cast<std::int64_t>(tail.size()) + 1;
    for (std::size_t t = 0; t < tail.size(); ++t) {
      const auto m = static_cast<std::size_t>(first - 1) + t;
      EXPECT_EQ(k.irow[m], row) << "position " << m + 1;
      EXPECT_EQ(k.jcol[m], column(tail[t])) << "position " << m + 1;
    }
    // Used as a 0-based index, last names the entry just after the row.
    EXPECT_NE(k.irow[static_cast<std::size_t>(last)], row) << "row " << row << " runs on";
  };
  const std::int64_t e = extra_count(c.n);
  check_tail(5, 83 + 2 * e, c.row5_tail);
  check_tail(6, 104 + 4 * e, c.row6_tail);
  // Extra components appear in rows 5 and 6 only.
  for (std::int64_t m = 0; m < k.nz; ++m) {
    const auto col = k.jcol[static_cast<std::size_t>(m)];
    // With e = 0 this range is empty, so the check does nothing for N = 97.
    if (col >= k.c(98) && col < k.c(98) + e) {
      EXPECT_LE(k.irow[static_cast<std::size_t>(m)], 6);
    }
  }
}

// Spells out e = 1 in literal 0-based indices, without the formulas: row 6 runs over positions 86
// to 108 and row 7 starts at 109.
TEST_F(ReactorTest, Component98SitsAtPositions84And85AndRowSixFollows) {
  ReactorCase k(98);
  k.call('S', nullptr);
  EXPECT_EQ(k.irow[83], 5);
  EXPECT_EQ(k.jcol[83], k.p(35));
  EXPECT_EQ(k.irow[84], 5);
  EXPECT_EQ(k.jcol[84], k.c(98));
  EXPECT_EQ(k.irow[85], 6);
  EXPECT_EQ(k.jcol[85], k.v(6));
  EXPECT_EQ(k.irow[107], 6);
  EXPECT_EQ(k.irow[108], 7);
}

}  // namespace
}  // namespace hcrkin::test
