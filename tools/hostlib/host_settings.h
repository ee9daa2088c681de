// The host settings a case asks for, as every front end applies them (hcrhost
// run, sweep, sensitivity and fit, and the Python package): the host's
// internal pressure unit, "SPAR" (default 0), "MDIR" (default the case
// file's directory) and the "MDL" names of the two user models (default
// their export names). A command line's options override the case's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "hostlib/case.h"

namespace hcrhost {

struct HostSettings {
  std::int64_t pressure_unit = 0;  // the index of the case's internal pressure unit
  std::int64_t spar = 0;
  std::string mdir;
  std::map<std::string, std::string> names;  // model export name -> "MDL" name
};

// What a command line sets in place of the case's.
struct SettingOverrides {
  std::optional<std::int64_t> spar;
  std::optional<std::string> mdir;
  std::map<std::string, std::string> names;
};

// The settings of the case `c` under the overrides.
HostSettings host_settings(const Case& c, const SettingOverrides& overrides = {});

// Sets them in the host's services (Host::instance()).
void apply_host_settings(const HostSettings& settings);

}  // namespace hcrhost
