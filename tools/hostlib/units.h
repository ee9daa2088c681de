// The reference host's unit table for pressure. Every unit is held with its
// size in pascals; the host's variables use one internal pressure unit,
// chosen by the case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hcrhost {

struct PressureUnit {
  std::string_view name;
  double pascals;  // size of one unit in Pa
};

// 0 C in K: the offset of a temperature given in C.
inline constexpr double kZeroCelsius = 273.15;

// Unit indices are 101 and up, so that 0 can mean "no such unit".
inline constexpr std::int64_t kFirstUnitIndex = 101;

// clang-format off
inline constexpr PressureUnit kPressureUnits[] = {
    {"Pa",     1.0},
    {"kPa",    1.0e3},
    {"bar",    1.0e5},
    {"MPa",    1.0e6},
    {"atm",    101325.0},
    {"psi",    6894.757293168361},  // 0.45359237 kg * 9.80665 m/s2 per (0.0254 m)^2
    {"kg/cm2", 98066.5},            // 1 kgf/cm2 = 9.80665 N / 1e-4 m2
};
// clang-format on

// Index of the unit named exactly `name` (trailing blanks ignored, as in a
// fixed-length text field), or 0.
std::int64_t pressure_unit_index(std::string_view name);
// The unit with that index, or nullptr.
const PressureUnit* pressure_unit(std::int64_t index);
// "Pa, kPa, bar, MPa, atm, psi, kg/cm2" for messages.
std::string pressure_unit_names();

}  // namespace hcrhost
