// A quiet host: the seven host services the library imports, answering from
// fixed settings without logging, locking or allocating, so that a benchmark
// measures the library and not its host, and an allocation count around an
// export sees the library's allocations only.
//
// The settings are plain process-wide data. Change them only while no export
// is running.
#pragma once

#include <cstdint>

namespace quiet_host {

struct Settings {
  // KSV_EUCINDEX and KSV_EUCDEF answer these unit indices (KSV_EUCDEF leaves
  // its text buffer alone: the library never reads it); KSV_EUCCONV
  // answers first_result for the first, second_result for the second, and
  // default_result for any other index. The block forms U = A1 / A2, the host
  // pressure units in one kg/cm2: 0.980665 for a host that works in bar.
  std::int64_t eucindex_index = 1;
  std::int64_t eucdef_index = 2;
  double first_result = 0.980665;
  double second_result = 1.0;
  double default_result = 1.0;

  // KSV_INT answers spar for the key "SPAR" and 0 for any other key.
  std::int64_t spar = 0;

  // KSV_CHAR answers these texts, blank-padded, for "MDIR" and "MDL", and
  // blanks for any other key.
  const char* mdir = "/opt/hcr/models";
  const char* mdl = "HCRMODEL";

  // KSV_MODLINIT calls this, when set, with its arguments; by default the
  // registration service leaves everything untouched.
  void (*on_modlinit)(std::int64_t* word1, char* name7, std::int64_t* iflag) = nullptr;

  // Number of calls of each service since the last reset.
  std::int64_t unit_calls = 0;
  std::int64_t dln_calls = 0;
  std::int64_t setting_calls = 0;
  std::int64_t modlinit_calls = 0;
};

Settings& settings();

// Restores every setting and counter to its default.
void reset();

}  // namespace quiet_host
