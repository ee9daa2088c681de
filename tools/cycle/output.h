// What hcrhost cycle reports of a solved cycle: the table over the run as
// text, the whole study as one JSON document (docs/cycle-schema.json), the
// table as CSV, and the picture (picture.cpp).
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "cycle/cycle.h"
#include "cycle/sensitivity.h"

namespace hcrhost::cycle {

inline constexpr const char* kFormat = "hcrhost-cycle";
// 2: the run length's sensitivities ("sensitivities", null unless asked).
inline constexpr int kFormatVersion = 2;

struct Report {
  const LoadedCase* loaded = nullptr;
  const RunLength* run_length = nullptr;
  const CycleResult* result = nullptr;
  std::string library;
  std::string csv_path, svg_path;  // the side files written, empty: none
  // The run length's sensitivities, when asked for.
  const CycleSensitivities* sensitivities = nullptr;
};

// The status's key in the JSON ("ok", "limit_not_reached", ...).
std::string status_key(CycleStatus s);

void print_cycle(std::ostream& out, const Report& report);
nlohmann::json cycle_json(const Report& report);
// One line per point of the programme, with a header line.
std::string cycle_csv(const Report& report);
// Temperature and conversion against the run variable, two panels; the
// limit drawn and the predicted end of run marked.
std::string cycle_svg(const Report& report);

}  // namespace hcrhost::cycle
