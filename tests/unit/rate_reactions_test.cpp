// The rate equation's reaction numbers, rate groups and flags: which
// positions each reaction reports, which form each request takes, and the
// protocol rules on what a request may write or read.
#include <hcrkin/hcrkin.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include "rate_harness.h"
#include "support.h"

namespace hcrkin::test::rate {
namespace {

// Hand-derived at hand_call(): the positions of k and p, and F(1) as
// k * A * C(a1) * C(a2)^p = 15 k 2^j, and for group 1 the reversible rate
// F(1) - (k A / K) C(b) / C(a2)^(q - p) = F(1) - 24 * 64 / 4^(4.5 - p).
struct Reaction {
  // Compared with the L argument; the rows hold 1 to 13 without gaps or duplicates, so a lookup
  // has at most one match.
  std::int64_t number;
  std::int64_t factor_at;
  std::int64_t exponent_at;
  double forward;
  // Empty for a reaction without a reverse term. The tests branch on whether a value is present,
  // not on its size. With the numbers above, reaction 1 has p = 0.5 and loses 1536 / 4^4 = 6,
  // giving 60 - 6 = 54.
  std::optional<double> reversible;
};

// clang-format off
const Reaction reactions[] = {
  // L   k at  p at   forward   reversible
  { 1,  101,  162,      60.0,    54.0},
  { 2,  101,  163,     120.0,   108.0},
  { 3,  101,  164,     240.0,   216.0},
  { 4,  101,  165,     480.0,   432.0},
  { 5,  102,  166,    1440.0, std::nullopt},
  { 6,  102,  166,    1440.0, std::nullopt},
  { 7,  102,  167,    2880.0, std::nullopt},
  { 8,  102,  168,    5760.0, std::nullopt},
  { 9,  102,  169,   11520.0, std::nullopt},
  {10,  102,  170,   23040.0, std::nullopt},
  {11,  103,  171,   76800.0, std::nullopt},
  {12,  103,  172,  153600.0, std::nullopt},
  {13,  104,  173,  430080.0, std::nullopt},
};
// clang-format on

const Reaction* find_reaction(std::int64_t number) {
  // Rows are matched by number, not by index, so the lookup accepts any integer, including the
  // negative and too large ones the tests pass.
  for (const Reaction& row : reactions) {
    if (row.number == number) return &row;
  }
  // Null marks a number outside the table. The table test reads it as "expect no output", while
  // tests that dereference the result directly keep to numbers that have a row.
  return nullptr;
}

std::vector<std::int64_t> forward_columns(const Reaction& row) {
  // The result is compared as a whole vector, so it fixes the order of the entries as well as
  // which positions appear.
  return {row.factor_at, layout::multiplier, row.exponent_at, position_of(a1), position_of(a2)};
}

// R(7), R(5), R(8) + 11 + L, C(a1), C(a2), C(b), R(6).
std::vector<std::int64_t> reversible_columns(const Reaction& row) {
  // The first five positions repeat the forward list, and C(b) and R(6) follow. The third is
  // computed from the number instead of read from the row: reaction 1 gives 150 + 11 + 1 = 162,
  // the table's own value. This holds for reactions 1 to 4 only, since reaction 6 shares its
  // exponent with 5.
  return {layout::factors,    layout::multiplier, layout::parameters + 11 + row.number,
          position_of(a1),    position_of(a2),    position_of(b),
          layout::equilibrium};
}

// True for an empty vector too, so a tail that starts at the very end passes.
bool untouched(const std::vector<double>& v) {
  for (double e : v) {
    if (!is_sentinel(e)) return false;
  }
  return true;
}

bool untouched(const std::vector<std::int64_t>& v) {
  for (std::int64_t e : v) {
    if (e != sentinel_int) return false;
  }
  return true;
}

// Copies the elements from a zero-based index on. The index must not exceed the size, or the
// iterator range is invalid.
std::vector<double> tail(const std::vector<double>& v, std::int64_t from) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
}
std::vector<std::int64_t> tail(const std::vector<std::int64_t>& v, std::int64_t from) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
}

// 'J' values with canonical flags (one byte 0 or 1), to compare the other
// flag patterns against bit for bit.
std::vector<double> reference_jacobian(std::int64_t number, bool rev) {
  // LREVR stays false here even when the caller compares a call that sets it, so the comparison
  // also shows that LREVR has no effect on the Jacobian values.
  RateCall call = hand_call(number);
  call.set_flags(rev, false);
  call.call('J');
  return call.values();
}

class RateReactionTable : public HostFixture {};

TEST_F(RateReactionTable, EveryReactionNumberAndFlagPattern) {
  // The numbers -1, 0 and 14 lie just outside the table and cover the case without a row.
  for (std::int64_t number = -1; number <= 14; ++number) {
    const Reaction* row = find_reaction(number);
    for (const FlagPattern& rev : flag_patterns()) {
      for (const FlagPattern& revr : flag_patterns()) {
        std::ostringstream trace;
        trace << "L = " << number << ", LREV " << rev.name << ", LREVR " << revr.name;
        SCOPED_TRACE(trace.str());
        // LREV alone decides the structure, and only for a reaction with a reverse term; the rate
        // needs LREVR as well. With LREV true and LREVR false, reaction 1 must list 7 entries and
        // yet return 60, not 54.
        const bool reversible_structure = row != nullptr && row->reversible && rev.truth;
        const bool reversible_rate = reversible_structure && revr.truth;
        const std::int64_t entries = row == nullptr ? 0 : (reversible_structure ? 7 : 5);

        // Builds a fresh call for each request, so that sentinels overwritten by one request
        // cannot hide or fake a write by the next.
        auto prepared = [&] {
          RateCall call = hand_call(number);
          call.lrev = rev.bytes;
          call.lrevr = revr.bytes;
          // A nonzero start value shows that the count is really written, even where the expected
          // result is 0.
          call.nz = 99;
          return call;
        };

        RateCall r = prepared();
        r.call('R');
        EXPECT_EQ(r.nz, 0);
        if (row == nullptr) {
          EXPECT_TRUE(untouched(r.f));
        } else {
          const double expected = reversible_rate ? *row->reversible : row->forward;
          // The comparison is exact because the hand-derived values are whole numbers that a
          // double holds without rounding.
          EXPECT_TRUE(same_bits(r.f[0], expected)) << r.f[0] << " expected " << expected;
          EXPECT_TRUE(untouched(tail(r.f, 1)));
        }
        EXPECT_TRUE(untouched(r.jval));
        EXPECT_TRUE(untouched(r.jcol));

        RateCall s = prepared();
        s.call('S');
        // A wrong count ends the whole test here, before the entry lists are compared.
        ASSERT_EQ(s.nz, entries);
        if (row != nullptr) {
          EXPECT_EQ(s.columns(),
                    reversible_structure ? reversible_columns(*row) : forward_columns(*row));
        }
        EXPECT_TRUE(untouched(tail(s.jcol, entries)));
        EXPECT_TRUE(untouched(s.f));
        EXPECT_TRUE(untouched(s.jval));

        // The log is emptied so that the count below covers this 'J' call alone. The reference
        // Jacobian makes a call of its own and therefore has to run after that count is taken.
        host().clear_log();
        RateCall j = prepared();
        j.call('J');
        ASSERT_EQ(j.nz, entries);
        EXPECT_EQ(host().calls_of("KSV_DLN").size(), row == nullptr ? 0u : 1u);
        if (row != nullptr) {
          EXPECT_TRUE(same_bits(j.values(), reference_jacobian(number, reversible_structure)));
        }
        EXPECT_TRUE(untouched(tail(j.jval, entries)));
        EXPECT_TRUE(untouched(j.f));
        EXPECT_TRUE(untouched(j.jcol));

        // Request letters are case-sensitive: the lower-case forms count as unknown, and like 'I'
        // they only reset the count.
        for (char request : {'I', 'r', 's', 'j', 'X'}) {
          RateCall other = prepared();
          const auto x_before = other.x;
          other.call(request);
          EXPECT_EQ(other.nz, 0) << request;
          EXPECT_TRUE(untouched(other.f) && untouched(other.jval) && untouched(other.jcol));
          EXPECT_TRUE(same_bits(other.x, x_before));
        }
      }
    }
  }
}

class RateEquation : public HostFixture {};

TEST_F(RateEquation, ReactionsFiveAndSixShareTheExponentAndGroupsTwoAndThreeTheFactor) {
  std::vector<std::vector<std::int64_t>> columns;
  for (std::int64_t number = 5; number <= 10; ++number) {
    RateCall call = hand_call(number);
    call.call('S');
    ASSERT_EQ(call.nz, 5);
    columns.push_back(call.columns());
  }
  // Index i holds reaction 5 + i, so the first two rows are reactions 5 and 6, both at 150 + 16 =
  // 166.
  EXPECT_EQ(columns[0][2], layout::parameters + 16);
  EXPECT_EQ(columns[1][2], layout::parameters + 16);
  for (const auto& c : columns) EXPECT_EQ(c[0], layout::factors + 1);
  // Reactions 7 to 10 take the exponents after the shared one.
  for (std::size_t i = 2; i < columns.size(); ++i) {
    // For i = 2, which is reaction 7, this gives 150 + 15 + 2 = 167; for i = 5, reaction 10, it
    // gives 170.
    EXPECT_EQ(columns[i][2], layout::parameters + 15 + std::int64_t(i));
  }
}

TEST_F(RateEquation, LrevAloneGivesTheForwardRateButTheReversibleJacobian) {
  for (std::int64_t number = 1; number <= 4; ++number) {
    SCOPED_TRACE(number);
    RateCall call = hand_call(number);
    call.set_flags(true, false);
    call.call('R');
    EXPECT_EQ(call.f[0], find_reaction(number)->forward);
    call.call('S');
    EXPECT_EQ(call.nz, 7);
    EXPECT_EQ(call.columns(), reversible_columns(*find_reaction(number)));
    call.call('J');
    EXPECT_EQ(call.nz, 7);
    RateCall both = hand_call(number);
    both.set_flags(true, true);
    both.call('J');
    // Equal bits with LREVR false and true show that the derivatives keep the reverse term even
    // when the rate leaves it out.
    EXPECT_TRUE(same_bits(call.values(), both.values()));
  }
}

TEST_F(RateEquation, LrevrAloneChangesNothing) {
  for (std::int64_t number = 1; number <= 4; ++number) {
    SCOPED_TRACE(number);
    RateCall call = hand_call(number);
    call.set_flags(false, true);
    call.call('R');
    EXPECT_EQ(call.f[0], find_reaction(number)->forward);
    call.call('S');
    EXPECT_EQ(call.columns(), forward_columns(*find_reaction(number)));
    call.call('J');
    EXPECT_EQ(call.nz, 5);
  }
}

TEST_F(RateEquation, StructureDependsOnArgumentsNeverOnX) {
  // Values that would upset a test on X, such as a check for zero or for a positive concentration.
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 0.0, -1.0};
  for (std::int64_t number = 1; number <= 13; ++number) {
    for (bool rev : {false, true}) {
      RateCall reference = hand_call(number);
      reference.set_flags(rev, false);
      reference.call('S');
      for (double v : odd) {
        RateCall call = hand_call(number);
        call.set_flags(rev, false);
        // Every element is replaced, so no position that the reaction reads keeps an ordinary
        // value.
        for (double& xi : call.x) xi = v;
        call.call('S');
        EXPECT_EQ(call.columns(), reference.columns()) << number << " " << v;
        call.call('J');
        // Only the count is compared after 'J', because the values themselves may be infinite or
        // not-a-number at these points.
        EXPECT_EQ(call.nz, reference.nz) << number << " " << v;
      }
    }
  }
}

TEST_F(RateEquation, NzIsZeroAfterResidualEvenAfterStructure) {
  // One call object serves all four requests, so each zero has to replace the 7 left by the
  // request before it.
  RateCall call = hand_call(1);
  call.set_flags(true, true);
  call.call('S');
  ASSERT_EQ(call.nz, 7);
  call.call('R');
  EXPECT_EQ(call.nz, 0);
  call.call('J');
  ASSERT_EQ(call.nz, 7);
  call.call('I');
  EXPECT_EQ(call.nz, 0);
}

// Host logicals may be a single byte: only that byte is read (a wider read
// is an out-of-bounds access under AddressSanitizer).
TEST_F(RateEquation, FlagsAreReadAsOneByte) {
  // The expected truth follows the lowest bit, not a test for nonzero: 0x02 is false although it
  // is not zero, and 0xFF is true.
  const std::vector<std::pair<unsigned char, bool>> bytes = {
      {0x00, false}, {0x01, true}, {0x02, false}, {0xFF, true}};
  for (auto [rev, rev_truth] : bytes) {
    for (auto [revr, revr_truth] : bytes) {
      RateCall call = hand_call(2);
      // Each flag gets a heap allocation of exactly one byte, so that a wider read leaves the
      // allocation and is detected.
      auto lrev = std::make_unique<unsigned char>(rev);
      auto lrevr = std::make_unique<unsigned char>(revr);
      for (char request : {'R', 'S'}) {
        QW_HCR_UKINRATE(&request, nullptr, nullptr, nullptr, &call.irxn, lrev.get(), lrevr.get(),
                        nullptr, call.icomp.data(), call.rpar.data(), nullptr, call.iprod.data(),
                        nullptr, call.r.data(), call.x.data(), call.f.data(), call.jval.data(),
                        &call.nz, call.jcol.data());
      }
      // The count comes from 'S', which ran last, while F(1) still holds the result of 'R'.
      // Reaction 2 gives 120 forward and 120 - 12 = 108 with both flags true.
      EXPECT_EQ(call.nz, rev_truth ? 7 : 5) << int(rev);
      EXPECT_EQ(call.f[0], rev_truth && revr_truth ? 108.0 : 120.0) << int(rev) << int(revr);
    }
  }
}

// Groups 2 to 5 never look at the flags; a host may pass anything there.
TEST_F(RateEquation, GroupsWithoutReverseTermNeverReadTheFlags) {
  for (std::int64_t number = 5; number <= 13; ++number) {
    RateCall call = hand_call(number);
    for (char request : {'R', 'S', 'J'}) {
      // Both flag pointers are null, so reading either one would fault instead of passing
      // unnoticed.
      QW_HCR_UKINRATE(&request, nullptr, nullptr, nullptr, &call.irxn, nullptr, nullptr, nullptr,
                      call.icomp.data(), call.rpar.data(), nullptr, call.iprod.data(), nullptr,
                      call.r.data(), call.x.data(), call.f.data(), call.jval.data(), &call.nz,
                      call.jcol.data());
    }
    EXPECT_EQ(call.nz, 5);
    EXPECT_EQ(call.f[0], find_reaction(number)->forward);
  }
}

// The forward form reads no argument of the reverse term: a host may leave
// IPROD, RPAR and R(6) meaningless for reactions without one.
TEST_F(RateEquation, ForwardFormReadsNoReverseTermArgument) {
  for (std::int64_t number = 1; number <= 13; ++number) {
    RateCall call = hand_call(number);
    call.r[5] = sentinel_int;  // R(6): far outside X
    for (char request : {'R', 'S', 'J'}) {
      // The flags are passed here because reactions 1 to 4 do consult them, and they must be false
      // for the expected 5 entries. RPAR and IPROD are null, so a read of the reverse term's
      // arguments would fault.
      QW_HCR_UKINRATE(&request, nullptr, nullptr, nullptr, &call.irxn, call.lrev.data(),
                      call.lrevr.data(), nullptr, call.icomp.data(), nullptr, nullptr, nullptr,
                      nullptr, call.r.data(), call.x.data(), call.f.data(), call.jval.data(),
                      &call.nz, call.jcol.data());
    }
    EXPECT_EQ(call.nz, 5);
    EXPECT_EQ(call.f[0], find_reaction(number)->forward);
  }
}

// A reaction number outside 1 to 13 returns before anything else is read;
// 'I' and unknown requests do not even read the reaction number.
TEST_F(RateEquation, InvalidReactionAndOtherRequestsReadNothingElse) {
  // Besides the neighbours of the valid range, the extreme integers require the range check to
  // come before any index is computed from the number.
  for (std::int64_t number :
       {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
        std::int64_t{14}, std::numeric_limits<std::int64_t>::max()}) {
    for (char request : {'R', 'S', 'J'}) {
      std::int64_t nz = 5;
      // Only the request, the reaction number and the count are real pointers; the count must be
      // reset without touching any of the others.
      QW_HCR_UKINRATE(&request, nullptr, nullptr, nullptr, &number, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, &nz, nullptr);
      EXPECT_EQ(nz, 0) << number << " " << request;
    }
  }
  for (char request : {'I', 'i', 'r', '\0', '\xff'}) {
    std::int64_t nz = 5;
    // The reaction number is null as well, so the request letter has to be judged first.
    QW_HCR_UKINRATE(&request, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    &nz, nullptr);
    EXPECT_EQ(nz, 0) << int(request);
  }
  // Checked once after both loops, so it covers the rejected numbers and the other requests
  // together: none of them may reach the host.
  EXPECT_TRUE(host().calls().empty());
}

}  // namespace
}  // namespace hcrkin::test::rate
