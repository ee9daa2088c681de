/*
 * Works out the settings a case runs under, then hands them to the single Host instance.
 * host_settings only computes a value; the services see nothing of it until apply_host_settings is
 * called.
 */
#include "hostlib/host_settings.h"

#include <filesystem>

#include "hostlib/host_services.h"
#include "hostlib/units.h"

namespace hcrhost {

HostSettings host_settings(const Case& c, const SettingOverrides& overrides) {
  HostSettings s;
  s.pressure_unit = pressure_unit_index(c.pressure_unit);
  s.spar = overrides.spar.value_or(c.spar.value_or(0));
  // The path is made absolute before its last part is dropped, so a bare "case.json" gives the
  // current directory, not an empty text.
  s.mdir = overrides.mdir.value_or(
      c.mdir.value_or(std::filesystem::absolute(c.source).parent_path().string()));
  // Each user model under its own export name unless the case or the
  // command line names another.
  for (const char* model : kUserModels) s.names[model] = model;
  // Later assignments win: the override, then the case, then the export name.
  for (const auto& [model, name] : c.model_names) s.names[model] = name;
  for (const auto& [model, name] : overrides.names) s.names[model] = name;
  return s;
}

void apply_host_settings(const HostSettings& settings) {
  Host& host = Host::instance();
  host.set_internal_pressure_unit(settings.pressure_unit);
  host.set_int_setting("SPAR", settings.spar);
  host.set_char_setting("MDIR", settings.mdir);
  for (const auto& [model, name] : settings.names) host.set_model_name(model, name);
}

}  // namespace hcrhost
