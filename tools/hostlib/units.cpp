/*
 * Translates between pressure unit names and their index, which is the row in kPressureUnits plus
 * kFirstUnitIndex.
 */
#include "hostlib/units.h"

#include <iterator>

namespace hcrhost {

std::int64_t pressure_unit_index(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (std::size_t i = 0; i < std::size(kPressureUnits); ++i) {
    // The match is exact in case, once trailing blanks are gone.
    if (kPressureUnits[i].name == name) return kFirstUnitIndex + static_cast<std::int64_t>(i);
  }
  return 0;
}

const PressureUnit* pressure_unit(std::int64_t index) {
  const std::int64_t row = index - kFirstUnitIndex;
  // Tested before the access, so an index outside the table gives nullptr.
  if (row < 0 || row >= static_cast<std::int64_t>(std::size(kPressureUnits))) return nullptr;
  return &kPressureUnits[row];
}

std::string pressure_unit_names() {
  std::string names;
  for (const auto& u : kPressureUnits) names += (names.empty() ? "" : ", ") + std::string(u.name);
  return names;
}

}  // namespace hcrhost
