// The groups of the light-ends distribution model HCRLTEND, as a host needs
// them to present and check its split fractions: fractions first..last
// form one group, whose terms are those of the group starting at `source`
// (itself, or an earlier group that the group repeats). The fractions of a
// group sum to 1; the slots XM(10 + k) of a repeating group are not read.
#pragma once

#include <array>
#include <cstdint>

namespace hcrkin::conformance {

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

inline constexpr std::int64_t kLightEndsFractions = 98;
inline constexpr std::int64_t kLightEndsInputs = 206;
inline constexpr std::int64_t kLightEndsFirstSlot = 11;     // XM(10 + k) belongs to fraction k
inline constexpr std::int64_t kLightEndsFirstOutput = 109;  // XM(108 + k) is tied to fraction k

}  // namespace hcrkin::conformance
