// The case's "run_length" section: what hcrhost cycle needs beyond the
// reactor (the bed section) and the deactivation model (the deactivation
// section) to follow the reactor over a catalyst cycle (docs/run-length.md).
//
//   "run_length": {
//     "target": { "quantity": "heavy_conversion", "value": 0.70 },
//     "free": "bed.temperature",                       (optional, the default)
//     "end_of_run_temperature": { "value": 400, "unit": "C" },   (optional)
//     "run_end_max": 60,                               (optional)
//     "run_unit": "months on stream"                   (optional, for labels)
//   }
#pragma once

#include <optional>
#include <string>

#include "bed/design_target.h"
#include "hostlib/case_load.h"

namespace hcrhost::cycle {

// The input a start-of-run target frees when the section names none: the
// reactor's inlet temperature, which is DEACTC's temperature.
inline constexpr const char* kDefaultFreed = "bed.temperature";

// Without run_end_max, the end-of-run search may go this many times the
// case's run (run_end - run_start) past run_start.
inline constexpr double kDefaultRunSpans = 4.0;

struct RunLength {
  // The start-of-run design target, checked against the case's bed; its
  // freed input is a temperature of the reactor (K).
  bed::Target target;
  std::string freed;                             // the field path, as the case gives it
  std::optional<double> end_of_run_temperature;  // K, the limit
  double run_end_max = 0.0;                      // the search's cap on the run variable
  // The unit of DEACTC's run variable t (run_start, run_end), which the
  // model does not fix: the case says it, for the report's labels.
  std::string run_unit;
};

// The section read and checked, with the case's deactivation and bed
// sections it needs: throws CaseError with one problem per field
// ("run_length.target.value: ..."), the file named.
RunLength read_run_length(const LoadedCase& loaded);

}  // namespace hcrhost::cycle
