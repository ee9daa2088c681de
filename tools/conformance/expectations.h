// What the conformance checks expect of the library, written here once and
// on purpose independently of the library's own tables (src/): a wrong
// table in the library is caught only by an oracle that does not read it.
// Only the checks in tools/conformance and the tests include this header; a
// host that needs the model's tables reads them from the library's facts
// headers instead.
#pragma once

#include <array>
#include <cstdint>

namespace hcrkin::conformance {

// ---------------------------------------------------------------------------
// The relations: the index-record entries each one reads.
// ---------------------------------------------------------------------------

inline constexpr std::int64_t kEqualitySource = 3;  // X(R(3))
inline constexpr std::int64_t kEqualityTarget = 9;  // X(R(9)) = X(R(3))
inline constexpr std::int64_t kProductResult = 3;   // X(R(3))
inline constexpr std::int64_t kProductTarget = 11;  // X(R(11))·X(R(12)) = X(R(3))
inline constexpr std::int64_t kProductFactor = 12;  // X(R(12))

// ---------------------------------------------------------------------------
// The reactor block.
// ---------------------------------------------------------------------------

inline constexpr std::int64_t kFixedComponents = 97;    // components of the slate
inline constexpr std::int64_t kFirstLiquid = 9;         // the liquid is C(9) to C(97)
inline constexpr std::int64_t kHydrogen = 4;            // C(4), reference of the inhibition factors
inline constexpr std::int64_t kBlockEquations = 25;     // F(1..25), V(1..25)
inline constexpr std::int64_t kLiquidPerPressure = 25;  // V(25) = L·U/PR
inline constexpr std::int64_t kAdsorptionCoefficients = 12;  // P(1..12); P(13..24) are exponents

constexpr std::int64_t extra_count(std::int64_t n) {
  return n > kFixedComponents ? n - kFixedComponents : 0;
}
// P(1..34) and two for each extra component.
constexpr std::int64_t block_parameters(std::int64_t n) { return 34 + 2 * extra_count(n); }
// The entries of the structure listing, 453 + 4E.
constexpr std::int64_t listing_count(std::int64_t n) { return 453 + 4 * extra_count(n); }

// Entries per row of the listing for E extra components: {fixed, per extra}.
// clang-format off
inline constexpr std::array<std::array<std::int64_t, 2>, kBlockEquations> kRowEntries = {{
    {6, 0}, {7, 0}, {6, 0}, {7, 0}, {57, 2}, {21, 2},
    {3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0},
    {90, 0}, {44, 0}, {3, 0}, {15, 0}, {12, 0}, {58, 0}, {91, 0}}};
// clang-format on

// ---------------------------------------------------------------------------
// The rate equation.
// ---------------------------------------------------------------------------

inline constexpr std::int64_t kReactions = 13;  // L = 1 .. 13
inline constexpr std::int64_t kGroupFactors = 4;
inline constexpr std::int64_t kFirstExponentOffset = 12;  // the exponents lie at X(R(8) + 12)
inline constexpr std::int64_t kLastExponentOffset = 23;   // to X(R(8) + 23)
inline constexpr std::int64_t kForwardEntries = 5;
inline constexpr std::int64_t kReversibleEntries = 7;

// Rate group of reaction L: its group factor (0-based in the four) and the
// offset of its exponent from R(8). Only group 1 knows a reverse term.
struct RateGroupExpectation {
  int number;
  std::int64_t factor;
  std::int64_t exponent_offset;
};

constexpr RateGroupExpectation rate_group_of(std::int64_t l) {
  if (l <= 4) return {1, 0, 11 + l};
  if (l <= 6) return {2, 1, 16};
  if (l <= 10) return {3, 1, 10 + l};
  if (l <= 12) return {4, 2, 10 + l};
  return {5, 3, 23};
}
inline constexpr std::int64_t kLastReversibleReaction = 4;  // group 1: reactions 1 to 4

// ---------------------------------------------------------------------------
// The user models.
// ---------------------------------------------------------------------------

inline constexpr std::size_t kDeactcInputs = 45;     // XM(1..45)
inline constexpr std::size_t kDeactcResiduals = 32;  // FM(1..32)
inline constexpr int kDeactcSteps = 6;

// The groups of the light-ends distribution model HCRLTEND: fractions
// first..last form one group, whose terms are those of the group starting at
// `source` (itself, or an earlier group that the group repeats). The
// fractions of a group sum to 1; the slots XM(10 + k) of a repeating group
// are not read.
struct LightEndsGroup {
  std::int64_t first, last, source;
};

// clang-format off
inline constexpr std::array<LightEndsGroup, 33> kLightEndsGroups = {{
    {1, 5, 1},    {6, 9, 6},    {10, 13, 6},  {14, 16, 14}, {17, 19, 14}, {20, 21, 20},
    {22, 23, 22}, {24, 25, 24}, {26, 27, 26}, {28, 29, 26}, {30, 31, 26}, {32, 33, 26},
    {34, 35, 26}, {36, 37, 26}, {38, 39, 26}, {40, 41, 26}, {42, 43, 26}, {44, 45, 44},
    {46, 47, 44}, {48, 50, 48}, {51, 53, 51}, {54, 57, 54}, {58, 61, 58}, {62, 64, 62},
    {65, 67, 65}, {68, 69, 68}, {70, 71, 70}, {72, 73, 72}, {74, 78, 74}, {79, 83, 74},
    {84, 88, 74}, {89, 93, 74}, {94, 98, 94}}};
// clang-format on

inline constexpr std::int64_t kLightEndsWeights = 4;  // XM(1..4)
inline constexpr std::int64_t kLightEndsFractions = 98;
inline constexpr std::int64_t kLightEndsInputs = 206;
inline constexpr std::int64_t kLightEndsFirstSlot = 11;     // XM(10 + k) belongs to fraction k
inline constexpr std::int64_t kLightEndsFirstOutput = 109;  // XM(108 + k) is tied to fraction k

}  // namespace hcrkin::conformance
